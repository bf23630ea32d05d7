// The 12-hour clock of the quiet-hours title, for whole, partial and empty times.
import { describe, expect, it } from 'vitest';
import { formatClock12h } from './formatClock12h';

describe('formatClock12h', () => {
  it.each([
    ['21:00', '9:00 PM'],
    ['08:00', '8:00 AM'],
    ['00:15', '12:15 AM'],
    ['12:30', '12:30 PM'],
    ['12:00', '12:00 PM'],
    ['23:59', '11:59 PM'],
    ['', '12:00 AM'],
    ['7', '7:00 AM'],
    ['07:5', '7:05 AM'],
    [':30', '12:30 AM'],
  ])('%j reads %j', (time, shown) => {
    expect(formatClock12h(time)).toBe(shown);
  });
});
