// Test builds only: the end-to-end tests' way in to the connectors and the store, for the parts of
// the product that no view reaches yet. Absent unless the host's configuration turns it on.
import {
  connectorConfig,
  jiraConnector,
  outlookConnector,
  slackConnector,
  syncConnector,
} from './connectors';
import type { Connector } from './connectors';
import { getDatabase, listMentions, updateMentionStatus } from './store';
import type { MentionStatus } from './store';
import { pollNow } from './sync';

const connectors: Record<string, Connector> = {
  slack: slackConnector,
  outlook: outlookConnector,
  jira: jiraConnector,
};

function connector(id: string): Connector {
  const found = connectors[id];
  if (!found) throw new Error(`No connector "${id}"`);
  return found;
}

const automation = {
  connect: (id: string) => connector(id).connect(),
  disconnect: (id: string) => connector(id).disconnect(),
  // Gives the number of items the service delivered.
  async sync(id: string): Promise<number> {
    const inner = connector(id);
    let delivered = 0;
    const counting: Connector = {
      ...inner,
      fetchMentions: async (cursor) => {
        const items = await inner.fetchMentions(cursor);
        delivered = items.length;
        return items;
      },
    };
    await syncConnector(await getDatabase(), counting);
    return delivered;
  },
  async reply(mentionId: string, text: string): Promise<void> {
    const mention = (await listMentions(await getDatabase())).find((m) => m.id === mentionId);
    if (!mention) throw new Error(`No mention "${mentionId}"`);
    const target = connector(mention.connectorId);
    if (!target.sendReply) throw new Error(`${target.name} cannot reply`);
    await target.sendReply(mention, text);
  },
  setStatus: async (mentionId: string, status: MentionStatus) =>
    updateMentionStatus(await getDatabase(), mentionId, status),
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
