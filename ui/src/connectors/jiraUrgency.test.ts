// The due-date bucket in the user's local calendar: the day boundaries, and due dates that are not days.
import { describe, expect, it } from 'vitest';
import { urgencyFromDueDate } from './jiraUrgency';

// Built with local constructors, so the table holds in any time zone the tests run in.
const justBeforeMidnight = new Date(2024, 4, 1, 23, 59, 59, 999);
const midnight = new Date(2024, 4, 2, 0, 0, 0, 0);
const earlyMorning = new Date(2024, 4, 2, 0, 0, 1);

describe('urgencyFromDueDate', () => {
  it.each([
    // On the evening of 1 May.
    { due: '2024-04-30', now: justBeforeMidnight, bucket: 'overdue' },
    { due: '2024-05-01', now: justBeforeMidnight, bucket: 'today' },
    { due: '2024-05-02', now: justBeforeMidnight, bucket: 'week' },
    { due: '2024-05-08', now: justBeforeMidnight, bucket: 'week' },
    { due: '2024-05-09', now: justBeforeMidnight, bucket: 'someday' },
    // A moment later, on 2 May: every boundary has moved by one day.
    { due: '2024-05-01', now: midnight, bucket: 'overdue' },
    { due: '2024-05-02', now: midnight, bucket: 'today' },
    { due: '2024-05-03', now: midnight, bucket: 'week' },
    { due: '2024-05-09', now: midnight, bucket: 'week' },
    { due: '2024-05-10', now: midnight, bucket: 'someday' },
    { due: '2024-05-01', now: earlyMorning, bucket: 'overdue' },
    // Across a month, a year and a leap day.
    { due: '2024-12-31', now: new Date(2025, 0, 1, 12), bucket: 'overdue' },
    { due: '2025-01-07', now: new Date(2024, 11, 31, 12), bucket: 'week' },
    { due: '2024-03-06', now: new Date(2024, 1, 28, 12), bucket: 'week' },
    { due: '2024-03-07', now: new Date(2024, 1, 28, 12), bucket: 'someday' },
    { due: '2023-05-01', now: midnight, bucket: 'overdue' },
    { due: '2030-01-01', now: midnight, bucket: 'someday' },
  ])('due $due, now $now: $bucket', ({ due, now, bucket }) => {
    expect(urgencyFromDueDate(due, now)).toBe(bucket);
  });

  // Clocks that jump an hour must not shift a day: counted in calendar days, not in hours.
  it.each([
    { month: 2, day: 31 },
    { month: 9, day: 27 },
    { month: 10, day: 3 },
  ])('counts whole days across a daylight-saving change (2024-$month-$day)', ({ month, day }) => {
    const now = new Date(2024, month - 1, day - 1, 0, 30);
    const oneWeek = new Date(2024, month - 1, day + 6);
    const iso = (d: Date) =>
      `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    expect(urgencyFromDueDate(iso(oneWeek), now)).toBe('week');
    expect(urgencyFromDueDate(iso(new Date(2024, month - 1, day + 7)), now)).toBe('someday');
  });

  it.each([undefined, '', '2024-02-30', '2024-13-01', '2024-5-1', '2024-05-01T00:00:00Z', 'soon'])(
    'without a usable due date (%s): today',
    (due) => {
      expect(urgencyFromDueDate(due, midnight)).toBe('today');
    },
  );
});
