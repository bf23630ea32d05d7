// Card ages across every rounding boundary, with the clock passed in.
import { describe, expect, it } from 'vitest';
import { formatRelativeTime } from './formatRelativeTime';

const now = new Date('2024-05-01T12:00:00.000Z');
const secondsAgo = (seconds: number) => new Date(now.getTime() - seconds * 1000).toISOString();
const minute = 60;
const hour = 60 * minute;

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
    ['400 days', 400 * 24 * hour, '400d ago'],
    ['a few minutes in the future', -5 * minute, 'Just now'],
    ['a day in the future', -24 * hour, 'Just now'],
  ])('%s old: %s', (_label, seconds, text) => {
    expect(formatRelativeTime(secondsAgo(seconds), now)).toBe(text);
  });

  it('reads the forms the sources write, not only UTC with milliseconds', () => {
    // Graph and Atlassian times may carry no milliseconds or an offset.
    expect(formatRelativeTime('2024-05-01T11:55:00Z', now)).toBe('5m ago');
    expect(formatRelativeTime('2024-05-01T13:00:00.000+02:00', now)).toBe('1h ago');
  });

  it('gives an empty text for a moment it cannot read', () => {
    expect(formatRelativeTime('not a time', now)).toBe('');
  });
});
