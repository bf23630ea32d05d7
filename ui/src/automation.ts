// Test builds only: the end-to-end tests' way in to the connectors and the store, for the parts of
// the product that no view reaches yet. Absent unless the host's configuration turns it on.
import { connectorConfig, getConnector, syncConnector } from './connectors';
import type { Connector } from './connectors';
import { getDatabase, listMentions, updateMentionStatus } from './store';
import type { MentionStatus } from './store';
import { pollNow, syncAll } from './sync';

// The registry holds the built-in connectors by the time this runs (the entry registers them first).
function connector(id: string): Connector {
  const found = getConnector(id);
  if (!found) throw new Error(`No connector "${id}"`);
  return found;
}

const automation = {
  connect: (id: string) => connector(id).connect(),
  disconnect: (id: string) => connector(id).disconnect(),
  // Gives the number of items the service delivered.
  sync: async (id: string): Promise<number> => syncConnector(await getDatabase(), connector(id)),
  async reply(mentionId: string, text: string): Promise<void> {
    const mention = (await listMentions(await getDatabase())).find((m) => m.id === mentionId);
    if (!mention) throw new Error(`No mention "${mentionId}"`);
    const target = connector(mention.connectorId);
    if (!target.sendReply) throw new Error(`${target.manifest.displayName} cannot reply`);
    await target.sendReply(mention, text);
  },
  setStatus: async (mentionId: string, status: MentionStatus) =>
    updateMentionStatus(await getDatabase(), mentionId, status),
  // Every connector side by side, then the mention list read back as the shell reloads it; gives
  // the number of mentions stored.
  async syncAll(): Promise<number> {
    const db = await getDatabase();
    await syncAll(db);
    return (await listMentions(db)).length;
  },
  // One background poll now, so a test need not wait five minutes; resolves when it is done.
  poll: () => pollNow(),
};

declare global {
  interface Window {
    __PELLORA_AUTOMATION__?: typeof automation;
  }
}

export function installAutomation(): void {
  if (connectorConfig().automation !== true) return;
  Object.defineProperty(window, '__PELLORA_AUTOMATION__', { value: Object.freeze(automation) });
}
