// The urgency bucket of a Jira issue from its due date, counted in the user's local calendar days.
import type { UrgencyBucket } from '../store/types';

const DAY_MS = 86_400_000;
const DUE_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

// Jira's due date is a calendar day ("2024-05-01") with no time or zone. Gives the day as a UTC
// midnight so that days can be counted without daylight-saving hours getting in the way, or
// undefined when the text is not a real day.
function calendarDay(dueDate: string): number | undefined {
  const match = DUE_DATE.exec(dueDate);
  if (!match) return undefined;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const at = new Date(Date.UTC(year, month - 1, day));
  // Date.UTC rolls 2024-02-30 over into March; such a day does not exist.
  if (at.getUTCFullYear() !== year || at.getUTCMonth() !== month - 1 || at.getUTCDate() !== day) {
    return undefined;
  }
  return at.getTime();
}

export function isDueDate(text: string): boolean {
  return calendarDay(text) !== undefined;
}

// An item with no usable due date needs the user today, as every other item does. "The next seven
// days" are the seven after today: a week from today is still "week".
export function urgencyFromDueDate(dueDate: string | undefined, now: Date): UrgencyBucket {
  const due = dueDate === undefined ? undefined : calendarDay(dueDate);
  if (due === undefined) return 'today';
  // Today as the user's wall calendar has it, whatever the zone.
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  const days = Math.round((due - today) / DAY_MS);
  if (days < 0) return 'overdue';
  if (days === 0) return 'today';
  if (days <= 7) return 'week';
  return 'someday';
}
