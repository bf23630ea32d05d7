// The contract every connector implements and the records that pass through it.
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import type { ConnectorManifest } from './manifest';
import type { RegistrationForm } from './registrations';
import type { RichText } from './richText';

// No connector reads the cursor yet; the sync step passes the connector's id and null.
export interface SyncCursor {
  connectorId: string;
  value: string | null;
}

// One item as its source's mapper gave it: the mention to store and where a reply to it goes, or
// why the mapper refused it (it lacks what the store needs), with the service's id for it when it
// had one. The sync skips a refused item and stores the rest.
export type Delivered<Target> =
  | { mention: Mention; replyTarget: Target | undefined }
  | { refused: ConnectorError; itemId?: string };

// One of the manifest's products that a fetch could not read while the others were read; `error`
// says why, in the connector's words, naming the product.
export interface PartFailure {
  part: string;
  error: unknown;
}

// A list a paging bound stopped short: how many items were read, and how many the service said it
// held when its answer carried a count.
export interface ListCut {
  read: number;
  total?: number;
}

// A count the service gave is kept only when it says more was left: one no larger than what was
// read is stale or counts something else.
export function listCut(read: number, total: unknown): ListCut {
  return typeof total === 'number' && Number.isSafeInteger(total) && total > read
    ? { read, total }
    : { read };
}

// A fetch's items with what it could not read: the products that failed, a list cut short, or
// nothing at all because no sign-in is stored for the source.
export interface Fetched<Target> {
  items: Delivered<Target>[];
  partsFailed: PartFailure[];
  cut?: ListCut;
  signedOut?: boolean;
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

// Stored mention ids that begin with `from` begin with `to` in the connector's present id form.
export interface IdRename {
  from: string;
  to: string;
}

export interface Connector<Target = unknown> {
  readonly manifest: ConnectorManifest;
  // A source that signs in through an app registration: how a person enters their own.
  readonly registration?: RegistrationForm;
  connect(options?: ConnectOptions): Promise<ConnectResult>;
  disconnect(): Promise<void>;
  // The service's items in its order, each through the source's one checked mapper.
  fetchMentions(cursor: SyncCursor): Promise<Delivered<Target>[]>;
  // The same items with what the fetch could not read (see Fetched): a product that failed while
  // the others were read, a list its bound cut short, no stored sign-in. The sync reads through
  // this where a source has it.
  fetchParts?(cursor: SyncCursor): Promise<Fetched<Target>>;
  // For a source whose ids once had another form that only the sign-in can translate: the
  // renames the sync applies to stored rows before it writes, so their statuses and drafts stay.
  storedIdRenames?(): Promise<readonly IdRename[]>;
  // A source that can answer has both. The store keeps no reply target, so the one a reply uses
  // is read back from the stored mention's fields; undefined when they do not say.
  replyTarget?(mention: Mention): Target | undefined;
  sendReply?(mention: Mention, text: string): Promise<void>;
  // A source whose stored text carries formatting: the mention's message as the panel shows it.
  // Without it the panel shows `fullContext` as it is.
  detailText?(mention: Mention): RichText;
}

// A mapper's refusal of an item the service sent without what the store needs.
export function refuseItem(
  text: string,
  itemId?: string,
): { refused: ConnectorError; itemId?: string } {
  const refused = new ConnectorError('bad_answer', text);
  return itemId === undefined ? { refused } : { refused, itemId };
}
