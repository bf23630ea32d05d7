// When a snooze ends: a mention snoozed before the latest 09:00 local has reached its morning, in
// zones ahead of and behind UTC and across the clock changes.
import { describe, expect, it } from 'vitest';
import { inTimeZone } from '../test-support/clock';
import { snoozeWakeCutoff } from './snooze';

// Both times are local wall-clock texts in `zone`; the snooze time is stored as ISO UTC text, and
// the store wakes the row when that text sorts before the cut-off.
describe('snoozeWakeCutoff', () => {
  it.each([
    { zone: 'UTC', snoozed: '2024-05-01T14:00', now: '2024-05-02T08:59:59.999', wakes: false },
    { zone: 'UTC', snoozed: '2024-05-01T14:00', now: '2024-05-02T09:00', wakes: true },
    { zone: 'UTC', snoozed: '2024-05-01T14:00', now: '2024-05-04T18:00', wakes: true },
    { zone: 'UTC', snoozed: '2024-05-01T08:00', now: '2024-05-01T08:59', wakes: false },
    { zone: 'UTC', snoozed: '2024-05-01T08:00', now: '2024-05-01T09:00', wakes: true },
    { zone: 'UTC', snoozed: '2024-05-01T09:00', now: '2024-05-01T23:00', wakes: false },
    { zone: 'UTC', snoozed: '2024-05-01T09:00', now: '2024-05-02T09:00', wakes: true },
    { zone: 'Etc/GMT-2', snoozed: '2024-05-01T23:59', now: '2024-05-02T08:59', wakes: false },
    { zone: 'Etc/GMT-2', snoozed: '2024-05-01T23:59', now: '2024-05-02T09:00', wakes: true },
    { zone: 'Etc/GMT-2', snoozed: '2024-05-02T01:00', now: '2024-05-02T09:00', wakes: true },
    {
      zone: 'Pacific/Kiritimati',
      snoozed: '2024-05-01T20:00',
      now: '2024-05-02T08:59',
      wakes: false,
    },
    {
      zone: 'Pacific/Kiritimati',
      snoozed: '2024-05-01T20:00',
      now: '2024-05-02T09:00',
      wakes: true,
    },
    {
      zone: 'America/Los_Angeles',
      snoozed: '2024-05-01T18:00',
      now: '2024-05-02T08:59',
      wakes: false,
    },
    {
      zone: 'America/Los_Angeles',
      snoozed: '2024-05-01T18:00',
      now: '2024-05-02T09:00',
      wakes: true,
    },
    // Spring forward (a 23-hour day) and fall back (25 hours) in Berlin and New York.
    { zone: 'Europe/Berlin', snoozed: '2024-03-30T22:00', now: '2024-03-31T08:59', wakes: false },
    { zone: 'Europe/Berlin', snoozed: '2024-03-30T22:00', now: '2024-03-31T09:00', wakes: true },
    { zone: 'Europe/Berlin', snoozed: '2024-10-26T22:00', now: '2024-10-27T08:59', wakes: false },
    { zone: 'Europe/Berlin', snoozed: '2024-10-26T22:00', now: '2024-10-27T09:00', wakes: true },
    {
      zone: 'America/New_York',
      snoozed: '2024-03-09T09:30',
      now: '2024-03-10T08:59',
      wakes: false,
    },
    // Before 09:00 on the day of the change the previous 09:00 lies 23 or 25 hours back.
    { zone: 'Europe/Berlin', snoozed: '2024-03-30T08:30', now: '2024-03-31T08:30', wakes: true },
    { zone: 'Europe/Berlin', snoozed: '2024-10-26T09:30', now: '2024-10-27T08:30', wakes: false },
    { zone: 'America/New_York', snoozed: '2024-03-09T09:30', now: '2024-03-10T09:00', wakes: true },
    {
      zone: 'America/New_York',
      snoozed: '2024-11-02T12:00',
      now: '2024-11-03T08:59',
      wakes: false,
    },
    { zone: 'America/New_York', snoozed: '2024-11-02T12:00', now: '2024-11-03T09:00', wakes: true },
  ])('$zone: snoozed $snoozed, at $now wakes: $wakes', ({ zone, snoozed, now, wakes }) => {
    inTimeZone(zone);
    const snoozedAt = new Date(snoozed).toISOString();
    expect(snoozedAt < snoozeWakeCutoff(new Date(now))).toBe(wakes);
  });

  it('is the latest 09:00 local, written as ISO UTC text with milliseconds', () => {
    inTimeZone('Etc/GMT-2');
    expect(snoozeWakeCutoff(new Date('2024-05-01T08:00:00.000Z'))).toBe('2024-05-01T07:00:00.000Z');
    expect(snoozeWakeCutoff(new Date('2024-05-01T06:59:59.999Z'))).toBe('2024-04-30T07:00:00.000Z');
  });
});
