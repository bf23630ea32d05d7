// The tray's count of what waits for the user, told to the host whenever the shell's list changes.
import { invokeCommand } from '../bridge/invoke';
import { triageList } from '../views/triage/sections';
import type { ShellStore } from './shellStore';

// Every sync, status change and reload goes through the shell's list, so following it is the one
// place that keeps the tray right. Counted as Triage counts, so both say the same number; told
// only when it changes, and not before the stored list has been read, so the tray never flashes a
// count of nothing at start. Gives the way to stop following.
export function followTrayCount(store: ShellStore): () => void {
  let told: number | undefined;
  const tell = () => {
    const state = store.get();
    if (state.loading) return;
    const count = triageList(state.mentions).newCount;
    if (count === told) return;
    told = count;
    invokeCommand('tray_set_count', { count }).catch((error: unknown) => {
      // The next change tells it again.
      if (told === count) told = undefined;
      console.error('Failed to update the tray count:', error);
    });
  };
  tell();
  return store.subscribe(tell);
}
