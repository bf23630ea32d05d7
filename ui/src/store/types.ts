// The store's records in the UI layer's shape: mentions, connections and preferences.

export type UrgencyBucket = 'overdue' | 'today' | 'week' | 'someday';
export type MentionStatus = 'new' | 'draft_ready' | 'snoozed' | 'done';
export type ConnectionStatus = 'connected' | 'disconnected' | 'error';
export type DigestCadence = 'realtime' | 'twice_daily' | 'once_daily';

// One item that needs the user. Optional fields are absent, never null, when the column is NULL.
export interface Mention {
  id: string;
  connectorId: string;
  source: string;
  author: string;
  contextTitle: string;
  snippet: string;
  fullContext: string;
  url: string;
  dueDate?: string;
  urgencyBucket: UrgencyBucket;
  draftReply?: string;
  threadId?: string;
  parentId?: string;
  status: MentionStatus;
  createdAt: string;
  updatedAt: string;
  // When Pellora first stored the row (ISO UTC, the store's own clock); absent on a mention that
  // has not been stored yet. Notifications go by it: what is new to Pellora, not to the source.
  firstStoredAt?: string;
}

export interface Connection {
  connectorId: string;
  provider: string;
  connectedAs: string;
  status: ConnectionStatus;
  connectedAt: string;
}

export interface Preferences {
  userName: string | null;
  digestCadence: DigestCadence;
  quietHoursEnabled: boolean;
  // HH:MM on a 24-hour clock.
  quietHoursStart: string;
  quietHoursEnd: string;
  lastDigestSentAt: string | null;
  // The newest first-stored time that notifications have covered: mentions stored after it are
  // still to be announced.
  notifiedThrough: string | null;
  // Reply drafting: off until the user turns it on, as it sends a mention's text to a server.
  draftingEnabled: boolean;
  // The drafting server's base address and model; null keeps this build's default.
  draftingBaseUrl: string | null;
  draftingModel: string | null;
}
