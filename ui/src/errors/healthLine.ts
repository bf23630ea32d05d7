// A source's sync health in the few words its sidebar row and its Settings card show.
import { currentFailure, GRANT_LACKS_SCOPE, type SyncHealth } from '../store/health';

export interface HealthLine {
  text: string;
  // "ok" after a sync that worked, "pending" before the first one, "problem" while a failure stands.
  tone: 'ok' | 'pending' | 'problem';
  // What one click mends: a new sign-in, or another try at the keyring.
  action?: 'reconnect' | 'retry';
  // For the card: the failure's sentence and the original beside it.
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
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

export function healthLine(
  health: SyncHealth | undefined,
  sourceName: string,
  now = new Date(),
): HealthLine {
  const failure = currentFailure(health);
  if (!failure) {
    const at = health?.lastSuccessAt;
    return at === undefined
      ? { text: 'Not synced yet', tone: 'pending' }
      : { text: `Synced ${ago(at, now)}`, tone: 'ok' };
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
      return { ...line, text: 'Sign-in expired', action: 'reconnect' };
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
      return line;
  }
}
