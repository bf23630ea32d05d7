// When a snoozed mention wakes: at the next 09:00 local time after it was snoozed.
const WAKE_HOUR = 9;

// The latest 09:00 local at or before `now`, as stored times are written (ISO UTC text). A mention
// snoozed strictly before it has seen its next 09:00 come; one snoozed at or after it waits for
// the next morning. Built on the local calendar, so a day of 23 or 25 hours keeps its 09:00.
export function snoozeWakeCutoff(now: Date = new Date()): string {
  const cutoff = new Date(now);
  cutoff.setHours(WAKE_HOUR, 0, 0, 0);
  if (cutoff.getTime() > now.getTime()) {
    cutoff.setDate(cutoff.getDate() - 1);
    cutoff.setHours(WAKE_HOUR, 0, 0, 0);
  }
  return cutoff.toISOString();
}
