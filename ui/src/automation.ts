// Test builds only: the end-to-end tests' way in to the connectors and the store, for the parts of
// the product that no view reaches yet. Absent unless the host's configuration turns it on. Every
// hook is one of the shell's actions, the views' own.
import type { Shell } from './actions';
import { connectorConfig } from './connectors';
import type { MentionStatus } from './store';

function automationOf({ store, actions }: Shell) {
  return {
    connect: (id: string) => actions.connect(id),
    disconnect: (id: string) => actions.disconnect(id),
    // Gives the number of items the service delivered.
    sync: (id: string) => actions.syncConnector(id),
    // Only the reply: the mention's status is left as it is.
    reply: (mentionId: string, text: string) => actions.reply(mentionId, text),
    setStatus: (mentionId: string, status: MentionStatus) => actions.setStatus(mentionId, status),
    // Every connector side by side, then the lists read back as the shell reloads them; gives
    // the number of mentions stored.
    async syncAll(): Promise<number> {
      await actions.syncAndReload();
      return store.get().mentions.length;
    },
    // One background poll now, so a test need not wait five minutes; resolves when it is done.
    poll: () => actions.poll(),
  };
}

declare global {
  interface Window {
    __PELLORA_AUTOMATION__?: ReturnType<typeof automationOf>;
  }
}

export function installAutomation(shell: Shell): void {
  if (connectorConfig().automation !== true) return;
  Object.defineProperty(window, '__PELLORA_AUTOMATION__', {
    value: Object.freeze(automationOf(shell)),
  });
}
