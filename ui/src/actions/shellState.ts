// The hook the views read the shell's state with, and the context that hands the views the shell
// they belong to; the store itself is in shellStore.ts.
import { createContext } from 'preact';
import { useContext, useLayoutEffect, useState } from 'preact/hooks';
import type { Shell, ShellStore, ShellState } from './shellStore';

export { createShellStore } from './shellStore';
export type { Shell, ShellState, ShellStore } from './shellStore';

export const ShellContext = createContext<Shell | null>(null);

// The shell the view is drawn in; every view under the AppShell has one.
export function useShell(): Shell {
  const shell = useContext(ShellContext);
  if (!shell) throw new Error('A view that reads the shell is drawn outside it');
  return shell;
}

// The store's state, drawn again whenever it changes.
export function useShellState(store: ShellStore): ShellState {
  const [state, setState] = useState(store.get);
  // Subscribed before the frame is drawn; a change between the render and now is picked up here.
  useLayoutEffect(() => {
    setState(store.get());
    return store.subscribe(() => setState(store.get()));
  }, [store]);
  return state;
}
