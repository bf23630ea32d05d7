// Reading and writing each source's sync health: the last sync that worked and the last failure.
import type { ConnectorErrorCode } from '../connectors/errors';
import type { Database } from './database';
import statements from './statements.json';

// What the window says about a failure: a sign-in to renew, a locked keyring, a wait the service
// asked for, a service out of reach, or any other failure.
export type FailureKind = 'sign_in' | 'keyring' | 'waiting' | 'unreachable' | 'failed';

export interface SyncFailure {
  at: string;
  kind: FailureKind;
  // The stable code: a connector error's ("sign_in_expired") or the host's ("keyring.locked").
  code: string;
  // The sentence shown.
  text: string;
  // The original words or provider code, for the detail line.
  raw?: string;
  // For a wait: the ISO time the service named.
  retryAt?: string;
}

export interface SyncHealth {
  connectorId: string;
  lastSuccessAt?: string;
  lastFailure?: SyncFailure;
}

interface HealthRow {
  connector_id: string;
  last_success_at: string | null;
  last_failure_at: string | null;
  failure_kind: string | null;
  failure_code: string | null;
  failure_text: string | null;
  failure_raw: string | null;
  retry_at: string | null;
}

const KINDS: readonly string[] = ['sign_in', 'keyring', 'waiting', 'unreachable', 'failed'];

function toHealth(row: HealthRow): SyncHealth {
  const health: SyncHealth = { connectorId: row.connector_id };
  if (row.last_success_at) health.lastSuccessAt = row.last_success_at;
  if (row.last_failure_at) {
    const failure: SyncFailure = {
      at: row.last_failure_at,
      // A kind this version does not know still reads as a failure.
      kind: KINDS.includes(row.failure_kind ?? '') ? (row.failure_kind as FailureKind) : 'failed',
      code: row.failure_code ?? '',
      text: row.failure_text ?? '',
    };
    if (row.failure_raw) failure.raw = row.failure_raw;
    if (row.retry_at) failure.retryAt = row.retry_at;
    health.lastFailure = failure;
  }
  return health;
}

// A sign-in granted before Pellora asked for what its replies need: syncs go on working, and only
// a new sign-in, which clears the failure, mends it.
export const GRANT_LACKS_SCOPE = 'missing_scope' satisfies ConnectorErrorCode;

// The failure that stands: one newer than the last success (times compared as texts, all written
// by this layer in one form), or a grant that lacks a scope, whatever syncs worked since.
export function currentFailure(health: SyncHealth | undefined): SyncFailure | undefined {
  const failure = health?.lastFailure;
  if (!failure) return undefined;
  if (failure.code === GRANT_LACKS_SCOPE) return failure;
  const success = health.lastSuccessAt;
  // A source's syncs run one after another, so a success stamped in the same millisecond as the
  // failure came after it: the failure stands only while it is strictly newer.
  return success === undefined || failure.at > success ? failure : undefined;
}

export async function listSyncHealth(db: Database): Promise<SyncHealth[]> {
  const rows = await db.select<HealthRow[]>(statements.listSyncHealth);
  return rows.map(toHealth);
}

// The failure is kept, so the detail of the last one can still be read; it no longer stands.
export async function noteSyncSuccess(db: Database, connectorId: string, at: string) {
  await db.execute(statements.noteSyncSuccess, [connectorId, at]);
}

export async function noteSyncFailure(db: Database, connectorId: string, failure: SyncFailure) {
  await db.execute(statements.noteSyncFailure, [
    connectorId,
    failure.at,
    failure.kind,
    failure.code,
    failure.text,
    failure.raw ?? null,
    failure.retryAt ?? null,
  ]);
}

// A new sign-in: the failure before it no longer says anything about the source.
export async function clearSyncFailure(db: Database, connectorId: string) {
  await db.execute(statements.clearSyncFailure, [connectorId]);
}

// A disconnected source has no health to show; a later connect starts afresh.
export async function deleteSyncHealth(db: Database, connectorId: string) {
  await db.execute(statements.deleteSyncHealth, [connectorId]);
}
