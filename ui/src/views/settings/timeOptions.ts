// The times a quiet-hours field offers: every quarter hour, plus the stored time when it is another.

const pad = (n: number) => String(n).padStart(2, '0');

const quarterHours: readonly string[] = Array.from(
  { length: 96 },
  (_, i) => `${pad(Math.floor(i / 4))}:${pad((i % 4) * 15)}`,
);

// A time stored off the quarter hours (or left empty by an earlier version's field) stays
// selectable as it is, in its place, so opening Settings never changes what is stored.
export function timeOptions(current: string): readonly string[] {
  return quarterHours.includes(current) ? quarterHours : [...quarterHours, current].sort();
}
