// The shell's state and actions, and the shell that holds both with the poll timer.
export { createActions, readStoredLists, ReplyNotMarkedDone } from './actions';
export type { Setting, ShellActions, StartOptions, StoredLists } from './actions';
export { createShell } from './shell';
export { createShellStore, ShellContext, useShell, useShellState } from './shellState';
export type { Shell, ShellState, ShellStore } from './shellState';
