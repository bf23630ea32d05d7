// Which digest slot is due: today's local slots only, after the last one handled, in several zones.
import { describe, expect, it } from 'vitest';
import { inTimeZone } from '../test-support/clock';
import { dueDigestSlot } from './digest';

// Local wall-clock texts, read in the zone the test sets.
const local = (text: string) => new Date(text).toISOString();

const TODAY = '2024-05-01';
const YESTERDAY = '2024-04-30';

describe.each(['UTC', 'Etc/GMT-2', 'America/Los_Angeles'])('dueDigestSlot in %s', (zone) => {
  it.each([
    { cadence: 'twice_daily', last: `${TODAY}T09:00`, now: '17:00', due: `${TODAY}T16:00` },
    { cadence: 'twice_daily', last: `${TODAY}T16:00`, now: '17:00', due: null },
    { cadence: 'twice_daily', last: null, now: '17:00', due: `${TODAY}T16:00` },
    { cadence: 'twice_daily', last: '', now: '10:00', due: `${TODAY}T09:00` },
    { cadence: 'twice_daily', last: `${YESTERDAY}T16:00`, now: '09:05', due: `${TODAY}T09:00` },
    { cadence: 'twice_daily', last: `${YESTERDAY}T16:00`, now: '08:55', due: null },
    { cadence: 'twice_daily', last: `${YESTERDAY}T09:00`, now: '23:00', due: `${TODAY}T16:00` },
    { cadence: 'twice_daily', last: `${YESTERDAY}T09:00`, now: '00:30', due: null },
    { cadence: 'twice_daily', last: 'not a time', now: '10:00', due: `${TODAY}T09:00` },
    { cadence: 'once_daily', last: null, now: '09:00', due: `${TODAY}T09:00` },
    { cadence: 'once_daily', last: null, now: '08:59:59.999', due: null },
    { cadence: 'once_daily', last: `${TODAY}T09:00`, now: '23:59', due: null },
    { cadence: 'realtime', last: null, now: '17:00', due: null },
  ])('$cadence, last $last, at $now: $due', ({ cadence, last, now, due }) => {
    inTimeZone(zone);
    const lastSent = last && last.startsWith('20') ? local(last) : last;
    const slot = dueDigestSlot(cadence, lastSent, new Date(`${TODAY}T${now}`));
    expect(slot?.toISOString() ?? null).toBe(due && local(due));
  });
});

describe('dueDigestSlot', () => {
  it('records a slot of a zone two hours ahead as two hours earlier in UTC', () => {
    inTimeZone('Etc/GMT-2');
    const slot = dueDigestSlot('once_daily', null, new Date('2024-05-01T07:05:00.000Z'));
    expect(slot?.toISOString()).toBe('2024-05-01T07:00:00.000Z');
  });

  it('takes the slot on the local day, which UTC may call the day before', () => {
    // 00:30 on 1 May in Kiritimati (UTC+14) is still 30 April in UTC; its 09:00 is not yet due.
    inTimeZone('Pacific/Kiritimati');
    expect(dueDigestSlot('once_daily', null, new Date('2024-04-30T10:30:00.000Z'))).toBeNull();
    expect(dueDigestSlot('once_daily', null, new Date('2024-04-30T19:00:00.000Z'))).toEqual(
      new Date('2024-04-30T19:00:00.000Z'),
    );
  });

  it('keeps 09:00 local on the days the clocks change', () => {
    inTimeZone('Europe/Berlin');
    // Summer time starts on 31 March (UTC+2 from 02:00), ends on 27 October (UTC+1 from 03:00).
    expect(dueDigestSlot('once_daily', null, new Date('2024-03-31T08:00:00.000Z'))).toEqual(
      new Date('2024-03-31T07:00:00.000Z'),
    );
    expect(dueDigestSlot('once_daily', null, new Date('2024-10-27T08:30:00.000Z'))).toEqual(
      new Date('2024-10-27T08:00:00.000Z'),
    );
  });

  it.each(['hourly', '', 'toString', 'TWICE_DAILY'])('refuses the cadence %j', (cadence) => {
    expect(() => dueDigestSlot(cadence, null, new Date())).toThrow(
      `Unknown digest cadence "${cadence}"`,
    );
  });
});
