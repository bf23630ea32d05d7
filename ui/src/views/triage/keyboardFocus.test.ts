// The keyboard focus mark: on after a key moved the focus (also from a key handler), off after a
// pointer, and gone once the element loses the focus.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { fireEvent } from '@testing-library/preact';
import { KEYBOARD_FOCUS, trackKeyboardFocus } from './keyboardFocus';

let stop: () => void;
let first: HTMLElement;
let second: HTMLElement;
beforeEach(() => {
  stop = trackKeyboardFocus();
  const card = () => {
    const element = document.createElement('div');
    element.tabIndex = 0;
    document.body.append(element);
    return element;
  };
  first = card();
  second = card();
});
afterEach(() => {
  stop();
  first.remove();
  second.remove();
});

const marked = (element: HTMLElement) => element.classList.contains(KEYBOARD_FOCUS);

it('marks what a key handler focuses, and unmarks what the focus left', () => {
  document.body.addEventListener('keydown', () => second.focus(), { once: true });
  first.focus();
  fireEvent.keyDown(first, { key: 'j' });
  expect(document.activeElement).toBe(second);
  expect(marked(second)).toBe(true);
  first.focus();
  expect([marked(first), marked(second)]).toEqual([true, false]);
});

it('marks nothing after a pointer, and the focused element once a key is pressed', () => {
  fireEvent.pointerDown(first);
  first.focus();
  expect(marked(first)).toBe(false);
  fireEvent.keyDown(first, { key: 'Shift' });
  expect(marked(first)).toBe(false);
  fireEvent.keyDown(first, { key: 'Enter' });
  expect(marked(first)).toBe(true);
  fireEvent.mouseDown(first);
  expect(marked(first)).toBe(false);
});
