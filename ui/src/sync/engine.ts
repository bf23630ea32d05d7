// The sync of every registered connector, each connected source's health as it went, and the one
// "sync, then reload the shell's lists".
import { invokeCommand, invokeResult } from '../bridge/invoke';
import {
  listConnectors,
  notSignedIn,
  syncSource,
  type Connector,
  type PartFailure,
  type SyncOutcome,
} from '../connectors';
import { ConnectorError } from '../connectors/errors';
import { holdCalls } from '../connectors/http';
import { TOKEN_ACCOUNT, tokenService } from '../connectors/tokens';
import { describeFailure } from '../errors/humanText';
import { listConnections } from '../store/connections';
import type { Database } from '../store/database';
import {
  listSyncHealth,
  noteSyncFailure,
  noteSyncSuccess,
  partHealthId,
  standingWait,
  type FailureKind,
  type SyncFailure,
} from '../store/health';
import { listMentions, wakeSnoozedMentions } from '../store/mentions';
import type { Connection, Mention } from '../store/types';
import { holdOutcome, noteCut, outcomeKept } from './heldHealth';
import { snoozeWakeCutoff } from './snooze';

// Where a sync hands what it read back: the shell's mention and connection lists. `trackSync`,
// when given, sees the sync itself, so the shell can say one is running.
export interface ShellLists {
  setMentions(mentions: Mention[]): void;
  setConnections(connections: Connection[]): void;
  trackSync?(sync: Promise<void>): Promise<void>;
}

// Snoozes wake first: it is one local statement that needs no service, so a slow or hanging
// connector cannot hold a due wake-up back, and the 09:00 rule is judged at the moment the sync
// starts. A connector that delivers a woken mention again keeps it "new" (its write keeps the
// status the row has), so the order gives the same rows either way.
async function wakeSnoozed(db: Database): Promise<void> {
  try {
    await wakeSnoozedMentions(db, snoozeWakeCutoff());
  } catch (error) {
    console.error('Snooze wake-up failed:', error);
  }
}

// Providers' ways of saying they are down for now, beside any 5xx status.
const DOWN = new Set([
  'service_unavailable',
  'fatal_error',
  'internal_error',
  'serviceNotAvailable',
  'generalException',
]);

// What the window says about a failure.
export function failureKind(error: unknown, code: string | undefined): FailureKind {
  if (error instanceof ConnectorError) {
    const provider = error.providerCode ?? '';
    switch (error.code) {
      case 'sign_in_expired':
      case 'missing_scope':
      case 'not_connected':
        return 'sign_in';
      case 'rate_limited':
        return 'waiting';
      case 'unreachable':
      case 'timed_out':
        return 'unreachable';
      case 'provider_error':
      case 'bad_answer':
        return /^5\d\d$/.test(provider) || DOWN.has(provider) ? 'unreachable' : 'failed';
      default:
        return 'failed';
    }
  }
  if (code === 'keyring.locked') return 'keyring';
  if (code === 'http.unreachable' || code === 'http.timeout') return 'unreachable';
  return 'failed';
}

export function syncFailure(error: unknown, at: string): SyncFailure {
  const described = describeFailure(error);
  const failure: SyncFailure = {
    at,
    kind: failureKind(error, described.code),
    code: described.code ?? '',
    text: described.text,
  };
  if (described.raw !== undefined) failure.raw = described.raw;
  if (error instanceof ConnectorError && error.retryAt !== undefined) {
    failure.retryAt = error.retryAt;
  }
  return failure;
}

// The failure on stderr too, in the sentence and the original, never a token: the host keeps it to
// one line and cuts the queries of addresses.
function logLine(connectorId: string, failure: SyncFailure): void {
  const parts = [`Sync failed for ${connectorId}: ${failure.text}`];
  if (failure.raw !== undefined) parts.push(`(${failure.raw})`);
  if (failure.code !== '') parts.push(`[${failure.code}]`);
  invokeCommand('log_line', { level: 'error', text: parts.join(' ') }).catch(() => undefined);
}

// A health write that fails costs the stored row, never the sync nor the window's line: the
// outcome is held for the shell instead.
async function keepHealth(
  id: string,
  write: Promise<void>,
  outcome: Parameters<typeof holdOutcome>[1],
) {
  try {
    await write;
    outcomeKept(id);
  } catch (error) {
    console.error('Failed to keep the sync health:', error);
    holdOutcome(id, outcome);
  }
}

const noteSuccess = (db: Database, id: string, at: string) =>
  keepHealth(id, noteSyncSuccess(db, id, at), { lastSuccessAt: at });

const noteFailure = (db: Database, id: string, failure: SyncFailure) =>
  keepHealth(id, noteSyncFailure(db, id, failure), { lastFailure: failure });

async function connectedIds(db: Database): Promise<string[]> {
  try {
    return (await listConnections(db)).map((c) => c.connectorId);
  } catch (error) {
    console.error('Failed to read the connections before a sync:', error);
    return [];
  }
}

// The keyring's unlock prompt is asked for at most once until the user acts: after a prompt that
// was dismissed, background syncs leave the keyring alone (each read would prompt again) and the
// sources keep saying the sync is paused.
let keyringPaused = false;

// The user acted (picked Triage, signed in): the next sync may ask for the unlock again.
export function resumeKeyring(): void {
  keyringPaused = false;
}

export function keyringIsPaused(): boolean {
  return keyringPaused;
}

// One read of a connected source's entry, before any connector reads its own: a locked keyring
// prompts once here, not once per source. False when the keyring stays locked.
async function keyringOpen(db: Database, connected: string[]): Promise<boolean> {
  if (keyringPaused) return false;
  const first = listConnectors().find((c) => connected.includes(c.manifest.id));
  if (!first) return true;
  const read = await invokeResult('keychain_get', {
    service: tokenService(first.manifest),
    account: TOKEN_ACCOUNT,
  });
  if (read.ok || read.code !== 'keyring.locked') return true;
  keyringPaused = true;
  const failure = syncFailure(read, new Date().toISOString());
  for (const id of connected) {
    console.error(`Sync failed for connector "${id}":`, read.error);
    logLine(id, failure);
    await noteFailure(db, id, failure);
  }
  return false;
}

// A product that failed while the rest of its source was read. A refusal of the sign-in's access
// to it (401, 403) is mended by a new sign-in, as the whole source's expired sign-in is.
function partSyncFailure(error: unknown, at: string): SyncFailure {
  const failure = syncFailure(error, at);
  const refusedAccess =
    error instanceof ConnectorError && /^40[13]$/.test(error.providerCode ?? '');
  return failure.kind === 'failed' && refusedAccess ? { ...failure, kind: 'sign_in' } : failure;
}

// A source of several products keeps each one's health too: the products that failed, and the
// rest as read, which clears a failure one of them had before.
async function noteParts(
  db: Database,
  connector: Connector,
  partsFailed: readonly PartFailure[],
  at: string,
): Promise<void> {
  const { id, products } = connector.manifest;
  if (products.length < 2 && partsFailed.length === 0) return;
  const failed = new Map(partsFailed.map((f) => [partHealthId(id, f.part), f.error]));
  for (const part of products) {
    const partId = partHealthId(id, part);
    if (!failed.has(partId)) await noteSuccess(db, partId, at);
  }
  for (const [partId, error] of failed) {
    const failure = partSyncFailure(error, at);
    logLine(partId, failure);
    await noteFailure(db, partId, failure);
  }
}

async function syncOne(db: Database, connector: Connector, connected: boolean): Promise<void> {
  const { id } = connector.manifest;
  let outcome: SyncOutcome;
  try {
    outcome = await syncSource(db, connector);
  } catch (error) {
    console.error(`Sync failed for connector "${id}":`, error);
    // A source that is not connected has no health to show.
    if (!connected) return;
    const failure = syncFailure(error, new Date().toISOString());
    logLine(id, failure);
    await noteFailure(db, id, failure);
    return;
  }
  if (!connected) return;
  // Connected, yet its sign-in is gone from the keyring: nothing was read, which is no success.
  if (outcome.signedOut) {
    const failure = syncFailure(notSignedIn(connector.manifest), new Date().toISOString());
    logLine(id, failure);
    await noteFailure(db, id, failure);
    return;
  }
  const at = new Date().toISOString();
  noteCut(id, outcome.cut);
  await noteSuccess(db, id, at);
  await noteParts(db, connector, outcome.partsFailed, at);
}

// A wait the provider asked for, as the store keeps it for every context: whichever one met the
// refusal, none calls the source again before the time it named. A store that cannot be read
// holds no wait.
export async function storedWait(db: Database, connectorId: string): Promise<string | undefined> {
  try {
    const health = (await listSyncHealth(db)).find((h) => h.connectorId === connectorId);
    return standingWait(health);
  } catch (error) {
    console.error('Failed to read the sync health before a sync:', error);
    return undefined;
  }
}

// The sync running for each source, by its id. A sync asked for while one runs (Triage's beside
// the poll's, a Try again) joins it, so a source is read, and its sign-in renewed, once at a time.
// The map is this context's alone: the page and the background context never sync side by side,
// as the host hands the poll from one to the other and every sync waits for that claim.
const running = new Map<string, Promise<void>>();

// While a stored wait stands, the source is not called and its health is left saying until when.
function syncOnce(db: Database, connector: Connector, connected: boolean): Promise<void> {
  const { id } = connector.manifest;
  const joined = running.get(id);
  if (joined) return joined;
  const run = (async () => {
    const until = await storedWait(db, id);
    if (until !== undefined) return holdCalls(connector.manifest, until);
    await syncOne(db, connector, connected);
  })().finally(() => {
    if (running.get(id) === run) running.delete(id);
  });
  running.set(id, run);
  return run;
}

export interface SyncOptions {
  // The user asked for this sync: a keyring left locked may be asked to unlock again.
  userAsked?: boolean;
}

// Completes when every connector has finished or failed; no failure reaches the caller. Each
// connected source's outcome is kept as its health. With the keyring locked no connector runs:
// every connected source is noted as failed for it.
export async function syncAll(db: Database, options: SyncOptions = {}): Promise<void> {
  await wakeSnoozed(db);
  if (options.userAsked) resumeKeyring();
  const connected = await connectedIds(db);
  if (!(await keyringOpen(db, connected))) return;
  await Promise.all(
    listConnectors().map((connector) =>
      syncOnce(db, connector, connected.includes(connector.manifest.id)),
    ),
  );
}

// Every connector, then the mention and the connection list read back and handed over, in that
// order; gives the mentions. Rejects when the store fails; the callers say in their logs which
// sync it was.
export async function syncAndReload(
  db: Database,
  lists: ShellLists,
  options: SyncOptions = {},
): Promise<Mention[]> {
  const sync = syncAll(db, options);
  await (lists.trackSync ? lists.trackSync(sync) : sync);
  const mentions = await listMentions(db);
  lists.setMentions(mentions);
  lists.setConnections(await listConnections(db));
  return mentions;
}
