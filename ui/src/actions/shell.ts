// The shell: its store with the actions and the poll timer they own, the same in the window and in the background script.
import { createPollTimer } from '../sync/pollTimer';
import { createActions } from './actions';
import { createShellStore, type Shell } from './shellStore';
import { followTrayCount } from './trayCount';

// One per context: the store the views (or no one) read, and the actions with their poll timer.
export function createShell(): Shell {
  const store = createShellStore();
  // For the context's whole life, as the tray's.
  followTrayCount(store);
  return { store, actions: createActions(store, createPollTimer()) };
}
