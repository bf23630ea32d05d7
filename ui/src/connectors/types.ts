// The contract every connector implements and the records that pass through it.
import type { Mention } from '../store/types';

export interface RawMention {
  connectorId: string;
  // Each connector defines its own payload fields.
  payload: Record<string, unknown>;
}

// No connector reads the cursor yet; the sync step passes the connector's id and null.
export interface SyncCursor {
  connectorId: string;
  value: string | null;
}

export interface ConnectResult {
  connectorId: string;
  // The account label Settings stores and shows.
  connectedAs: string;
}

export interface PkcePair {
  codeVerifier: string;
  codeChallenge: string;
}

// `signal` calls off a sign-in in progress: the connect then rejects with a cancellation (see
// `isSignInCancelled`) and stores nothing.
export interface ConnectOptions {
  signal?: AbortSignal;
}

export interface ConnectorCapabilities {
  canReply: boolean;
  supportsThreads: boolean;
}

export interface Connector {
  id: string;
  name: string;
  icon: string;
  authMethod: string;
  capabilities: ConnectorCapabilities;
  connect(options?: ConnectOptions): Promise<ConnectResult>;
  disconnect(): Promise<void>;
  fetchMentions(cursor: SyncCursor): Promise<RawMention[]>;
  normalize(raw: RawMention): Mention;
  sendReply?(mention: Mention, text: string): Promise<void>;
}
