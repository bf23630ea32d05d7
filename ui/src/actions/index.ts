// The shell's state and actions, and the shell that holds both with the poll timer.
import { createPollTimer } from '../sync';
import { createActions } from './actions';
import { createShellStore, type Shell } from './shellState';
import { followTrayCount } from './trayCount';

export { createActions, readStoredLists, ReplyNotMarkedDone } from './actions';
export type { Setting, ShellActions, StoredLists } from './actions';
export { createShellStore, ShellContext, useShell, useShellState } from './shellState';
export type { Shell, ShellState, ShellStore } from './shellState';

// One per window: the store the views read, and the actions with the poll timer they own.
export function createShell(): Shell {
  const store = createShellStore();
  // For the window's whole life, as the tray's.
  followTrayCount(store);
  return { store, actions: createActions(store, createPollTimer()) };
}
