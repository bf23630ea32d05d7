// Short age text for cards ("Just now", "5m ago", "3h ago", "2d ago"), computed whenever a view draws.

// Halves go up; Math.round does exactly that, also for the negative ages of future moments.
const roundHalfUp = Math.round;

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
  return `${roundHalfUp(hours / 24)}d ago`;
}
