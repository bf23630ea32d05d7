// Card ages across every rounding boundary and change of form, with the clock passed in.
import { describe, expect, it } from 'vitest';
import { formatRelativeTime } from './formatRelativeTime';

// Local noon, so the days the dates name are the same in every time zone.
const now = new Date(2024, 4, 1, 12, 0);
const secondsAgo = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();
const minute = 60;
const hour = 60 * minute;
const day = 24 * hour;

describe('formatRelativeTime', () => {
  it.each([
    ['the same moment', 0, 'Just now'],
    ['29 s', 29, 'Just now'],
    ['30 s, half a minute rounds up', 30, '1m ago'],
    ['59 m 29 s', 59 * minute + 29, '59m ago'],
    ['59 m 30 s rounds to 60 m, which is an hour', 59 * minute + 30, '1h ago'],
    ['89 m', 89 * minute, '1h ago'],
    ['89 m 29 s', 89 * minute + 29, '1h ago'],
    // Rounds the rounded minutes: 89.5 m becomes 90 m, then 1.5 h becomes 2 h.
    ['89 m 30 s', 89 * minute + 30, '2h ago'],
    ['90 m', 90 * minute, '2h ago'],
    ['23 h 29 m', 23 * hour + 29 * minute, '23h ago'],
    ['23 h 30 m rounds to 24 h, which is a day', 23 * hour + 30 * minute, '1d ago'],
    ['35 h 29 m', 35 * hour + 29 * minute, '1d ago'],
    ['36 h', 36 * hour, '2d ago'],
    ['60 h', 60 * hour, '3d ago'],
    ['6 d 11 h', 6 * day + 11 * hour, '6d ago'],
    ['6 d 12 h rounds to 7 d, which is a week', 6 * day + 12 * hour, '1 week ago'],
    ['10 d', 10 * day, '1 week ago'],
    ['10 d 12 h rounds to 11 d, nearer two weeks', 10 * day + 12 * hour, '2 weeks ago'],
    ['17 d', 17 * day, '2 weeks ago'],
    ['18 d', 18 * day, '3 weeks ago'],
    ['29 d', 29 * day, '4 weeks ago'],
    ['30 d: the day instead', 30 * day, '1 Apr'],
    ['90 d', 90 * day, '1 Feb'],
    ['400 d: a day of another year names it', 400 * day, '28 Mar 2023'],
    ['a few minutes in the future', -5 * minute, 'Just now'],
    ['a day in the future', -24 * hour, 'Just now'],
  ])('%s old: %s', (_label, seconds, text) => {
    expect(formatRelativeTime(secondsAgo(seconds), now)).toBe(text);
  });

  it('names the year when the day is in last year, however recent', () => {
    const january = new Date(2024, 0, 5, 12, 0);
    const back = (days: number) => new Date(january.getTime() - days * day * 1000).toISOString();
    expect(formatRelativeTime(back(40), january)).toBe('26 Nov 2023');
    expect(formatRelativeTime(back(14), january)).toBe('2 weeks ago');
  });

  it('reads the forms the sources write, not only UTC with milliseconds', () => {
    // Graph and Atlassian times may carry no milliseconds or an offset.
    const utcNoon = new Date('2024-05-01T12:00:00.000Z');
    expect(formatRelativeTime('2024-05-01T11:55:00Z', utcNoon)).toBe('5m ago');
    expect(formatRelativeTime('2024-05-01T13:00:00.000+02:00', utcNoon)).toBe('1h ago');
  });

  it('gives an empty text for a moment it cannot read', () => {
    expect(formatRelativeTime('not a time', now)).toBe('');
  });
});
