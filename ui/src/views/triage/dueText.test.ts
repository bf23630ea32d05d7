// Due pills in words: overdue counts, today and tomorrow, weekday names, the year only when not this one.
import { describe, expect, it } from 'vitest';
import { inTimeZone } from '../../test-support/clock';
import { dueText } from './dueText';

describe('dueText', () => {
  // Wednesday 16 December 2026 at 12:30 UTC: already 01:30 on the 17th in Auckland.
  const now = new Date('2026-12-16T12:30:00.000Z');

  it.each([
    ['2026-12-14', '2 days overdue', 'Due Mon 14 Dec · 2 days overdue'],
    ['2026-12-15', '1 day overdue', 'Due Tue 15 Dec · 1 day overdue'],
    ['2026-12-16', 'Due today', 'Due today, Wed 16 Dec'],
    ['2026-12-17', 'Due tomorrow', 'Due tomorrow, Thu 17 Dec'],
    ['2026-12-21', 'Mon 21 Dec', 'Due Mon 21 Dec'],
    ['2027-01-04', 'Mon 4 Jan 2027', 'Due Mon 4 Jan 2027'],
    ['2025-12-16', '365 days overdue', 'Due Tue 16 Dec 2025 · 365 days overdue'],
    // A moment counts on the local calendar: 23:30 UTC on the 16th is still the 16th in UTC.
    ['2026-12-16T23:30:00.000Z', 'Due today', 'Due today, Wed 16 Dec'],
    ['2026-02-30', '2026-02-30', 'Due 2026-02-30'],
    ['next week', 'next week', 'Due next week'],
  ])('in UTC, %s reads "%s" on the card and "%s" in the panel', (due, short, long) => {
    inTimeZone('UTC');
    expect(dueText(due, now)).toEqual({ short, long });
  });

  it('counts days on the user’s own calendar', () => {
    inTimeZone('Pacific/Auckland');
    expect(dueText('2026-12-16', now).short).toBe('1 day overdue');
    expect(dueText('2026-12-17', now).short).toBe('Due today');
    expect(dueText('2026-12-16T23:30:00.000Z', now).short).toBe('Due today');
  });
});
