// The shell's text helpers: avatar initials and readable failure texts.
import { describe, expect, it } from 'vitest';
import { errorMessage } from './errorMessage';
import { initialsOf } from './initialsOf';

describe('initialsOf', () => {
  it.each([
    ['', '?'],
    ['   \t ', '?'],
    ['ada', 'AD'],
    ['a', 'A'],
    ['  ada  ', 'AD'],
    ['ada king byron', 'AK'],
    ['ada \n\t king', 'AK'],
    ['émile zola', 'ÉZ'],
    ['😀x', '😀X'],
  ])('%j gives %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });
});

describe('errorMessage', () => {
  it.each([
    [new Error('disk is full'), undefined, 'disk is full'],
    [new TypeError('bad'), undefined, 'bad'],
    ['token expired', undefined, 'token expired'],
    [{ message: 'looks like an error' }, undefined, 'Something went wrong'],
    [undefined, undefined, 'Something went wrong'],
    [42, 'try again', 'try again'],
  ])('%j (fallback %j) gives %j', (failure, fallback, text) => {
    expect(errorMessage(failure, fallback)).toBe(text);
  });
});
