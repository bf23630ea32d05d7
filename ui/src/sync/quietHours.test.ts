// Quiet hours on the local clock: window edges, a window across midnight, empty and disabled ones,
// in zones on both sides of UTC.
import { describe, expect, it } from 'vitest';
import { defaultPreferences } from '../store/preferences';
import { inTimeZone } from '../test-support/clock';
import { clockToMinutes, isQuietTime } from './quietHours';

describe('clockToMinutes', () => {
  it.each([
    ['21:00', 1260],
    ['08:00', 480],
    ['23:59', 1439],
    ['00:00', 0],
    ['9', 540],
    ['', 0],
  ])('%j is %i minutes', (clock, minutes) => {
    expect(clockToMinutes(clock)).toBe(minutes);
  });
});

const zones = ['UTC', 'Etc/GMT-2', 'America/New_York'];

describe.each(zones)('isQuietTime in %s', (zone) => {
  // `at` is the local wall-clock time on 2024-05-01.
  it.each([
    { start: '21:00', end: '08:00', at: '20:59:59', quiet: false },
    { start: '21:00', end: '08:00', at: '21:00:00', quiet: true },
    { start: '21:00', end: '08:00', at: '00:00:00', quiet: true },
    { start: '21:00', end: '08:00', at: '07:59:59', quiet: true },
    { start: '21:00', end: '08:00', at: '08:00:00', quiet: false },
    { start: '23:30', end: '00:30', at: '23:29:00', quiet: false },
    { start: '23:30', end: '00:30', at: '23:30:00', quiet: true },
    { start: '23:30', end: '00:30', at: '00:29:00', quiet: true },
    { start: '23:30', end: '00:30', at: '00:30:00', quiet: false },
    { start: '13:00', end: '14:00', at: '12:59:00', quiet: false },
    { start: '13:00', end: '14:00', at: '13:00:00', quiet: true },
    { start: '13:00', end: '14:00', at: '13:59:59', quiet: true },
    { start: '13:00', end: '14:00', at: '14:00:00', quiet: false },
    { start: '22:00', end: '22:00', at: '22:00:00', quiet: false },
    { start: '22:00', end: '22:00', at: '03:00:00', quiet: false },
    { start: '', end: '08:00', at: '00:00:00', quiet: true },
    { start: '', end: '08:00', at: '08:00:00', quiet: false },
    { start: '21:00', end: '08:00', enabled: false, at: '23:00:00', quiet: false },
    { start: '13:00', end: '14:00', enabled: false, at: '13:30:00', quiet: false },
  ])('$start-$end at $at: quiet $quiet', ({ start, end, enabled = true, at, quiet }) => {
    inTimeZone(zone);
    const preferences = { quietHoursEnabled: enabled, quietHoursStart: start, quietHoursEnd: end };
    expect(isQuietTime(preferences, new Date(`2024-05-01T${at}`))).toBe(quiet);
  });
});

describe('isQuietTime', () => {
  it('reads the local clock, not UTC: 19:00 UTC is 21:00 two hours ahead', () => {
    const moment = new Date('2024-05-01T19:00:00.000Z');
    inTimeZone('UTC');
    expect(isQuietTime(defaultPreferences, moment)).toBe(false);
    inTimeZone('Etc/GMT-2');
    expect(isQuietTime(defaultPreferences, moment)).toBe(true);
  });
});
