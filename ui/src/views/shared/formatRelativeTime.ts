// Ages as a person writes them: short forms for cards below a week ("Just now", "5m ago", "3h ago",
// "2d ago"), then weeks ("3 weeks ago"), then the day ("12 Mar", "12 Mar 2023").

// Halves go up; Math.round does exactly that, also for the negative ages of future moments.
const roundHalfUp = Math.round;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// Past a month, how long ago stops mattering and the day itself is what a person looks for. The
// day is the reader's own (local); the year only when it is not this one.
const DATE_FROM_DAYS = 30;

function day(then: Date, now: Date): string {
  const text = `${String(then.getDate())} ${MONTHS[then.getMonth()] ?? ''}`;
  return then.getFullYear() === now.getFullYear() ? text : `${text} ${String(then.getFullYear())}`;
}

// An age of a week or more in words, or undefined for a younger one, which each caller words in
// its own short form. Takes the age in whole days, as each caller rounds them.
export function longAge(days: number, then: Date, now: Date): string | undefined {
  if (days < 7) return undefined;
  if (days >= DATE_FROM_DAYS) return day(then, now);
  const weeks = roundHalfUp(days / 7);
  return weeks === 1 ? '1 week ago' : `${String(weeks)} weeks ago`;
}

export function formatRelativeTime(moment: string, now: Date = new Date()): string {
  const then = Date.parse(moment);
  // A moment that cannot be read has no age worth showing; an empty text beats "NaNd ago".
  if (Number.isNaN(then)) return '';
  // Each stage rounds the previous stage's already rounded value, so 89m30s is 90m and thus 2h.
  const minutes = roundHalfUp((now.getTime() - then) / 60_000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = roundHalfUp(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = roundHalfUp(hours / 24);
  return longAge(days, new Date(then), now) ?? `${days}d ago`;
}
