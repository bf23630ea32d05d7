// Shows the focus ring wherever focus lands after a key press, also when a key handler moved it.
import { useEffect } from 'preact/hooks';

// WebKit only matches :focus-visible after Tab; focus moved by j, k or a closing panel shows no
// ring there. This class stands in for it while the last input was the keyboard.
export const KEYBOARD_FOCUS = 'keyboard-focus';

export function trackKeyboardFocus(doc: Document = document): () => void {
  let byKeyboard = false;
  const mark = (target: EventTarget | null) => {
    if (target instanceof HTMLElement) target.classList.toggle(KEYBOARD_FOCUS, byKeyboard);
  };
  // Capture, so the flag is set before any key handler moves the focus.
  const onKey = (event: KeyboardEvent) => {
    if (['Shift', 'Control', 'Alt', 'Meta'].includes(event.key)) return;
    byKeyboard = true;
    mark(doc.activeElement);
  };
  const onPointer = () => {
    byKeyboard = false;
    mark(doc.activeElement);
  };
  const onFocusIn = (event: FocusEvent) => mark(event.target);
  const onFocusOut = (event: FocusEvent) => {
    if (event.target instanceof HTMLElement) event.target.classList.remove(KEYBOARD_FOCUS);
  };
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('pointerdown', onPointer, true);
  doc.addEventListener('mousedown', onPointer, true);
  doc.addEventListener('focusin', onFocusIn, true);
  doc.addEventListener('focusout', onFocusOut, true);
  return () => {
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('pointerdown', onPointer, true);
    doc.removeEventListener('mousedown', onPointer, true);
    doc.removeEventListener('focusin', onFocusIn, true);
    doc.removeEventListener('focusout', onFocusOut, true);
  };
}

export function useKeyboardFocus(): void {
  useEffect(() => trackKeyboardFocus(), []);
}
