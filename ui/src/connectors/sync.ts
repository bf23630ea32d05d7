// One connector's sync: fetch its items through its mapper and write them to the store in one go.
import type { Database } from '../store/database';
import { saveSyncedMentions } from '../store/mentions';
import type { Mention } from '../store/types';
import type { ConnectorError } from './errors';
import type { Connector } from './types';

// Gives how many items the service delivered. The first failure ends this connector's sync and
// reaches the caller; what came before it is written. An item its mapper refused ends the list
// there; the store refuses a row in order and keeps the rows before it.
export async function syncConnector(db: Database, connector: Connector): Promise<number> {
  const items = await connector.fetchMentions({ connectorId: connector.manifest.id, value: null });
  const mentions: Mention[] = [];
  let refused: ConnectorError | undefined;
  for (const item of items) {
    if ('refused' in item) {
      refused = item.refused;
      break;
    }
    mentions.push(item.mention);
  }
  await saveSyncedMentions(db, mentions);
  if (refused) throw refused;
  return items.length;
}
