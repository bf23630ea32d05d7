// Digest times: the local times of day each cadence sends a digest, which one is due, and what a
// digest holds.
import type { Mention } from '../store/types';
import { storedAfter } from './notify';
import { clockToMinutes } from './quietHours';

export const digestSlots: Readonly<Record<string, readonly string[]>> = Object.freeze({
  twice_daily: Object.freeze(['09:00', '16:00']),
  once_daily: Object.freeze(['09:00']),
});

// A text that does not read as a moment counts as never sent: otherwise every later slot would
// compare as not later than it and no digest would go out again.
function lastSent(lastDigestSentAt: string | null | undefined): number {
  const time = lastDigestSentAt ? Date.parse(lastDigestSentAt) : 0;
  return Number.isNaN(time) ? 0 : time;
}

// The latest of today's slots that has come and was not handled yet, or null. Only the current
// local day counts: a slot missed on an earlier day is never made up.
export function dueDigestSlot(
  cadence: string,
  lastDigestSentAt: string | null | undefined,
  now: Date = new Date(),
): Date | null {
  if (cadence === 'realtime') return null;
  if (!Object.hasOwn(digestSlots, cadence)) throw new Error(`Unknown digest cadence "${cadence}"`);
  const after = lastSent(lastDigestSentAt);
  let due: Date | null = null;
  for (const clock of digestSlots[cadence] ?? []) {
    const minutes = clockToMinutes(clock);
    const slot = new Date(now);
    slot.setHours(Math.floor(minutes / 60), minutes % 60, 0, 0);
    if (slot.getTime() <= now.getTime() && slot.getTime() > after) {
      if (due === null || slot > due) due = slot;
    }
  }
  return due;
}

// The new mentions stored since the last announcement, whether that was a digest or a real-time
// notification before the cadence changed; so a new source's backlog is in the next digest once.
export function digestMentions(
  mentions: readonly Mention[],
  notifiedThrough: string | null,
): Mention[] {
  return mentions.filter((m) => m.status === 'new' && storedAfter(m, notifiedThrough));
}
