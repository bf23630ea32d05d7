// The shell's state in one small store, apart from the views' hooks so the background script carries no view library.
import type { SyncHealth } from '../store/health';
import { defaultPreferences } from '../store/preferences';
import type { Registrations } from '../store/registrations';
import type { Connection, Mention, Preferences } from '../store/types';
import type { ShellActions } from './actions';

export interface ShellState {
  mentions: Mention[];
  connections: Connection[];
  preferences: Preferences;
  // True until start-up has read the stored lists (or failed to).
  loading: boolean;
  // How many syncs are running; the sidebar shows a quiet hint while any is.
  syncsRunning: number;
  // How each connected source's syncs went, read back after every sync, connect and disconnect.
  health: SyncHealth[];
  // The person's own app registrations by connector id, as kept in the store.
  registrations: Registrations;
}

export interface ShellStore {
  get(): ShellState;
  // `change` gets the state as it is now, so changes made one after another all count.
  update(change: (state: ShellState) => Partial<ShellState>): void;
  subscribe(listener: () => void): () => void;
}

export function createShellStore(): ShellStore {
  let state: ShellState = {
    mentions: [],
    connections: [],
    preferences: defaultPreferences,
    loading: true,
    syncsRunning: 0,
    health: [],
    registrations: {},
  };
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(change) {
      state = { ...state, ...change(state) };
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export interface Shell {
  store: ShellStore;
  actions: ShellActions;
}
