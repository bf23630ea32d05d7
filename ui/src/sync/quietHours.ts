// Quiet hours: whether a moment lies in the user's window of no notifications.
import type { Preferences } from '../store/types';

// "HH:MM" to minutes since midnight; a missing part counts as 0, so an empty text is midnight.
export function clockToMinutes(clock: string): number {
  const [hours, minutes] = clock.split(':');
  return Number(hours ?? 0) * 60 + Number(minutes ?? 0);
}

type QuietHours = Pick<Preferences, 'quietHoursEnabled' | 'quietHoursStart' | 'quietHoursEnd'>;

// Judged on the local clock to the minute. A window whose start is after its end crosses
// midnight; one whose start equals its end is empty.
export function isQuietTime(preferences: QuietHours, moment: Date = new Date()): boolean {
  if (!preferences.quietHoursEnabled) return false;
  const start = clockToMinutes(preferences.quietHoursStart);
  const end = clockToMinutes(preferences.quietHoursEnd);
  const now = moment.getHours() * 60 + moment.getMinutes();
  if (start > end) return now >= start || now < end;
  return now >= start && now < end;
}
