// One connector's sync: fetch its items, normalise each and write it to the store.
import type { Database } from '../store/database';
import { saveSyncedMention } from '../store/mentions';
import type { Connector } from './types';

// The first failure ends this connector's sync and reaches the caller; what was written before it
// stays. Items are written one after another so that a refused item stops the rest.
export async function syncConnector(db: Database, connector: Connector): Promise<void> {
  const items = await connector.fetchMentions({ connectorId: connector.id, value: null });
  for (const item of items) {
    await saveSyncedMention(db, connector.normalize(item));
  }
}
