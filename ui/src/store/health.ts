// Reading and writing each source's sync health, and that of each of its products when it has
// several: the last sync that worked and the last failure.
import type { ConnectorErrorCode } from '../connectors/errors';
import type { ListCut } from '../connectors/types';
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
  // For a source of several products, each product's own, under its row's id ("jira/confluence"):
  // one product can fail while the others are read.
  parts?: SyncHealth[];
  // The last sync's list that a paging bound cut short; held for the run, never stored.
  cut?: ListCut;
}

// A product's health is kept beside its source's, in a row of its own under the source's id, so a
// disconnect or a new sign-in clears both with the source.
export function partHealthId(connectorId: string, part: string): string {
  return `${connectorId}/${part.toLowerCase()}`;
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

// The wait a provider asked of a source, or of one of its products, that has not passed yet: the
// latest such time, or undefined. A wait stands only as long as its failure does, so a sync that
// worked since ended it.
export function standingWait(health: SyncHealth | undefined, now = new Date()): string | undefined {
  let latest: string | undefined;
  for (const each of [health, ...(health?.parts ?? [])]) {
    const until = currentFailure(each)?.retryAt;
    if (until === undefined || !(Date.parse(until) > now.getTime())) continue;
    if (latest === undefined || Date.parse(until) > Date.parse(latest)) latest = until;
  }
  return latest;
}

// Each source's health with its products' beside it, in the order of their ids.
export async function listSyncHealth(db: Database): Promise<SyncHealth[]> {
  const rows = await db.select<HealthRow[]>(statements.listSyncHealth);
  const all = rows.map(toHealth).sort((a, b) => (a.connectorId < b.connectorId ? -1 : 1));
  const sources = new Map<string, SyncHealth>();
  for (const health of all) {
    const slash = health.connectorId.indexOf('/');
    if (slash < 0) {
      sources.set(health.connectorId, { ...health, ...sources.get(health.connectorId) });
      continue;
    }
    const sourceId = health.connectorId.slice(0, slash);
    const source = sources.get(sourceId) ?? { connectorId: sourceId };
    source.parts = [...(source.parts ?? []), health];
    sources.set(sourceId, source);
  }
  return [...sources.values()];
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

// A new sign-in: the failure before it no longer says anything about the source or its products.
export async function clearSyncFailure(db: Database, connectorId: string) {
  await db.execute(statements.clearSyncFailure, [connectorId]);
}

// A disconnected source has no health to show, nor have its products; a later connect starts
// afresh.
export async function deleteSyncHealth(db: Database, connectorId: string) {
  await db.execute(statements.deleteSyncHealth, [connectorId]);
}
