// A source's sync health, and its products' where it has several, in the few words its sidebar row
// and its Settings card show.
import {
  currentFailure,
  GRANT_LACKS_SCOPE,
  type SyncFailure,
  type SyncHealth,
} from '../store/health';
import type { ConnectorErrorCode } from '../connectors/errors';
import type { ListCut } from '../connectors/types';
import { longAge } from '../views/shared/formatRelativeTime';

export interface HealthLine {
  text: string;
  // "ok" after a sync that worked, "pending" before the first one, "problem" while a failure stands.
  tone: 'ok' | 'pending' | 'problem';
  // What one click mends: a new sign-in, or another try at the keyring.
  action?: 'reconnect' | 'retry';
  // For the card: the failure's sentence and the original beside it, or what a cut list left out.
  detail?: string;
  raw?: string;
}

// The wall-clock time a person reads, as the connectors word a wait.
export function clockTime(iso: string): string {
  return new Date(iso).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

function ago(iso: string, now: Date): string {
  const minutes = Math.round((now.getTime() - new Date(iso).getTime()) / 60_000);
  if (!(minutes >= 1)) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.round(hours / 24);
  return longAge(days, new Date(iso), now) ?? (days === 1 ? 'yesterday' : `${days} days ago`);
}

// A connected source whose stored sign-in is gone (the connectors' code for it).
const NO_SIGN_IN = 'not_connected' satisfies ConnectorErrorCode;

// A list a paging bound cut short, in the few words beside the sync's time.
function cutText(cut: ListCut): string {
  return cut.total === undefined
    ? `the newest ${String(cut.read)}`
    : `${String(cut.read)} newest of ${String(cut.total)}`;
}

function cutDetail(cut: ListCut): string {
  return cut.total === undefined
    ? `Pellora read the newest ${String(cut.read)}; older ones were left unread`
    : `Pellora read the ${String(cut.read)} newest of ${String(cut.total)}; ${String(cut.total - cut.read)} were left unread`;
}

// Some of a source's products were read and one or more were not: the line says which and why in
// the connector's own sentence, which names the product, and that the rest did sync.
function partsLine(failures: SyncFailure[], syncedAt: string | undefined, now: Date): HealthLine {
  const [first] = failures;
  const signIn = failures.some((f) => f.kind === 'sign_in' || f.code === GRANT_LACKS_SCOPE);
  const latest = failures.map((f) => f.at).reduce((a, b) => (a > b ? a : b), first?.at ?? '');
  const rest = syncedAt === undefined ? '' : `; everything else synced ${ago(syncedAt, now)}`;
  return {
    text: failures.map((f) => f.text).join('; '),
    tone: 'problem',
    action: signIn ? 'reconnect' : 'retry',
    detail: `Last tried at ${clockTime(latest)}${rest}`,
    ...(first?.raw === undefined ? {} : { raw: first.raw }),
  };
}

export function healthLine(
  health: SyncHealth | undefined,
  sourceName: string,
  now = new Date(),
): HealthLine {
  const failure = currentFailure(health);
  if (!failure) {
    const partsFailed = (health?.parts ?? []).flatMap((part) => {
      const standing = currentFailure(part);
      return standing === undefined ? [] : [standing];
    });
    if (partsFailed.length > 0) return partsLine(partsFailed, health?.lastSuccessAt, now);
    const at = health?.lastSuccessAt;
    if (at === undefined) return { text: 'Not synced yet', tone: 'pending' };
    const cut = health?.cut;
    if (cut === undefined) return { text: `Synced ${ago(at, now)}`, tone: 'ok' };
    return { text: `Synced ${ago(at, now)} · ${cutText(cut)}`, tone: 'ok', detail: cutDetail(cut) };
  }
  // Syncs still work: the sentence says what the sign-in does not allow, not that a sync failed.
  if (failure.code === GRANT_LACKS_SCOPE) {
    return {
      text: 'New sign-in needed',
      tone: 'problem',
      action: 'reconnect',
      detail: failure.text,
      ...(failure.raw === undefined ? {} : { raw: failure.raw }),
    };
  }
  const line: HealthLine = {
    text: 'Sync failed',
    tone: 'problem',
    detail: `Sync failed at ${clockTime(failure.at)}: ${failure.text}`,
  };
  if (failure.raw !== undefined) line.raw = failure.raw;
  switch (failure.kind) {
    case 'sign_in':
      return {
        ...line,
        text: failure.code === NO_SIGN_IN ? 'Not signed in' : 'Sign-in expired',
        action: 'reconnect',
      };
    case 'keyring':
      return { ...line, text: 'Keyring locked — sync paused', action: 'retry' };
    case 'waiting':
      return {
        ...line,
        text:
          failure.retryAt === undefined
            ? `${sourceName} asked us to wait`
            : `${sourceName} asked us to wait until ${clockTime(failure.retryAt)}`,
      };
    case 'unreachable':
      return { ...line, text: `${sourceName} could not be reached` };
    default:
      return failure.code.startsWith('store.') ? { ...line, text: 'Sync not saved' } : line;
  }
}
