// What this run knows of each source's sync health beyond its stored row: an outcome the store
// refused to keep, and a list that a paging bound cut short.
import type { ListCut } from '../connectors/types';
import type { SyncFailure, SyncHealth } from '../store/health';

interface Outcome {
  lastSuccessAt?: string;
  lastFailure?: SyncFailure;
}

// By health id, a source's or a product's ("jira/confluence"). A full disk refuses the health row
// as it refused the items, so the window must not fall back on the last row it could write.
const unkept = new Map<string, Outcome>();
// Kept for the run only: the next sync says it again, and the first one runs at start-up.
const cuts = new Map<string, ListCut>();

export function holdOutcome(id: string, outcome: Outcome): void {
  unkept.set(id, { ...unkept.get(id), ...outcome });
}

// The store took a later outcome: its row says everything again.
export function outcomeKept(id: string): void {
  unkept.delete(id);
}

export function noteCut(id: string, cut: ListCut | undefined): void {
  if (cut === undefined) cuts.delete(id);
  else cuts.set(id, cut);
}

const ofSource = (connectorId: string) => (id: string) =>
  id === connectorId || id.startsWith(`${connectorId}/`);

// A new sign-in clears the failures of the source and its products; a disconnect everything.
export function forgetHeld(connectorId: string, what: 'failures' | 'all'): void {
  const owned = ofSource(connectorId);
  for (const [id, outcome] of unkept) {
    if (!owned(id)) continue;
    if (what === 'all' || outcome.lastSuccessAt === undefined) unkept.delete(id);
    else unkept.set(id, { lastSuccessAt: outcome.lastSuccessAt });
  }
  if (what === 'all') for (const id of cuts.keys()) if (owned(id)) cuts.delete(id);
}

const later = (a: string | undefined, b: string | undefined) =>
  a === undefined ? b : b === undefined || a > b ? a : b;

// The held outcome over the stored one, field by field, the newer of each: another context may
// have kept a later one since.
function overlay(health: SyncHealth, outcome: Outcome | undefined, cut: ListCut | undefined) {
  const merged: SyncHealth = { ...health };
  const success = later(health.lastSuccessAt, outcome?.lastSuccessAt);
  if (success !== undefined) merged.lastSuccessAt = success;
  const held = outcome?.lastFailure;
  if (held && (health.lastFailure === undefined || held.at > health.lastFailure.at)) {
    merged.lastFailure = held;
  }
  if (cut === undefined) delete merged.cut;
  else merged.cut = cut;
  return merged;
}

// The shell's health: the stored rows with what this run holds beside them.
export function withHeld(stored: readonly SyncHealth[]): SyncHealth[] {
  const ids = new Set([...unkept.keys(), ...cuts.keys()]);
  const bySource = new Map(stored.map((health) => [health.connectorId, health]));
  for (const id of ids) {
    const sourceId = id.split('/')[0] ?? id;
    if (!bySource.has(sourceId)) bySource.set(sourceId, { connectorId: sourceId });
  }
  return [...bySource.values()].map((source) => {
    const own = overlay(source, unkept.get(source.connectorId), cuts.get(source.connectorId));
    const partIds = new Set([
      ...(source.parts ?? []).map((part) => part.connectorId),
      ...[...ids].filter((id) => id.startsWith(`${source.connectorId}/`)),
    ]);
    if (partIds.size === 0) return own;
    own.parts = [...partIds].map((id) => {
      const part = source.parts?.find((p) => p.connectorId === id) ?? { connectorId: id };
      return overlay(part, unkept.get(id), cuts.get(id));
    });
    return own;
  });
}
