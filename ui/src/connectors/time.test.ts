import { describe, expect, it } from 'vitest';
import { compareInstants, isoInstant } from './time';

describe('isoInstant', () => {
  it.each([
    // Graph: no fraction.
    ['2016-10-19T10:37:00Z', '2016-10-19T10:37:00.000Z'],
    // Jira: an offset without a colon.
    ['2023-01-01T10:00:00.000+0000', '2023-01-01T10:00:00.000Z'],
    ['2023-01-01T10:00:00.123+0530', '2023-01-01T04:30:00.123Z'],
    ['2023-01-01T01:00:00-02:30', '2023-01-01T03:30:00.000Z'],
    // A longer fraction is cut, not rounded; a lower-case separator and zone are read too.
    ['2024-02-29t23:59:59.9999z', '2024-02-29T23:59:59.999Z'],
    ['2016-12-31T23:59:60Z', '2016-12-31T23:59:59.000Z'],
    ['2024-01-01T24:00:00Z', '2024-01-02T00:00:00.000Z'],
  ])('reads %s as %s', (text, expected) => {
    expect(isoInstant(text)).toBe(expected);
  });

  it.each([
    [undefined],
    [null],
    [1_700_000_000_000],
    [''],
    ['2024-01-01'],
    // No zone: which instant it means is unknown.
    ['2024-01-01T10:00:00'],
    ['2023-02-29T10:00:00Z'],
    ['2024-04-31T10:00:00Z'],
    ['2024-13-01T10:00:00Z'],
    ['2024-01-01T10:61:00Z'],
    ['2024-01-01T24:00:01Z'],
    ['2024-01-01T10:00:00+2400'],
    ['yesterday'],
  ])('refuses %s', (value) => {
    expect(isoInstant(value)).toBeUndefined();
  });
});

describe('compareInstants', () => {
  it('compares instants, not texts', () => {
    // As texts the first is later ("Z" > "."); as times it is earlier.
    expect(compareInstants('2024-01-01T10:00:00Z', '2024-01-01T10:00:00.500Z')).toBeLessThan(0);
    expect(compareInstants('2024-01-01T12:00:00+0200', '2024-01-01T10:00:00.000Z')).toBe(0);
    expect(compareInstants('bad', '2024-01-01T10:00:00Z')).toBeLessThan(0);
    expect(compareInstants(undefined, undefined)).toBe(0);
  });
});
