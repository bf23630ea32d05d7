// Which mentions deserve a nudge, judged by when Pellora first stored them, and turning them into
// one desktop notification.
import { compareInstants } from '../connectors/time';
import type { Mention } from '../store/types';
import { isPermissionGranted, requestPermission, sendNotification } from './notificationPlugin';

export function notificationTitle(count: number): string {
  return count === 1 ? '1 new thing needs you' : `${count} new things need you`;
}

export function notificationBody(mentions: readonly Mention[]): string {
  const [only] = mentions;
  return mentions.length === 1 && only
    ? `${only.contextTitle} \u00b7 ${only.author}`
    : "Open Pellora to see what's new.";
}

// Without permission nothing is shown and nothing is reported; a failed check or request is
// passed on to the caller.
export async function notifyNewMentions(mentions: readonly Mention[]): Promise<void> {
  if (mentions.length === 0) return;
  let granted = await isPermissionGranted();
  if (!granted) granted = (await requestPermission()) === 'granted';
  if (!granted) return;
  sendNotification({ title: notificationTitle(mentions.length), body: notificationBody(mentions) });
}

// When a mention counts as arrived: the moment Pellora first stored it, so a source's backlog and
// what came in during quiet hours are as new as anything else. A mention not stored yet goes by
// its source's time.
const storedAt = (mention: Mention): string => mention.firstStoredAt ?? mention.createdAt;

// Not announced yet: stored after the mark. No mark, or one that does not read as a time, comes
// before everything.
export function storedAfter(mention: Mention, notifiedThrough: string | null): boolean {
  return notifiedThrough === null || compareInstants(storedAt(mention), notifiedThrough) > 0;
}

// How far a poll that saw `mentions` has covered: the newest first-stored time among them, or the
// mark when none is newer. The store stamps rows as their writes commit, so nothing stored up to
// that time can still be on its way.
export function coveredThrough(
  mentions: readonly Mention[],
  notifiedThrough: string | null,
): string | null {
  let through = notifiedThrough;
  for (const mention of mentions) {
    if (storedAfter(mention, through)) through = storedAt(mention);
  }
  return through;
}

// Real time: every new mention not announced yet, and one woken from its snooze by this poll's own
// sync (it was not new in `baseline`), which is a reminder the user asked for.
export function freshMentions(
  mentions: readonly Mention[],
  notifiedThrough: string | null,
  baseline: ReadonlySet<string>,
): Mention[] {
  return mentions.filter(
    (m) => m.status === 'new' && (storedAfter(m, notifiedThrough) || !baseline.has(m.id)),
  );
}
