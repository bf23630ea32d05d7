// One connector's sync: fetch its items, normalise each and write them to the store in one go.
import type { Database } from '../store/database';
import { saveSyncedMentions } from '../store/mentions';
import type { Mention } from '../store/types';
import type { Connector } from './types';

// The first failure ends this connector's sync and reaches the caller; what came before it is
// written. An item that cannot be normalised ends the list there; the store refuses a row in order
// and keeps the rows before it.
export async function syncConnector(db: Database, connector: Connector): Promise<void> {
  const items = await connector.fetchMentions({ connectorId: connector.id, value: null });
  const mentions: Mention[] = [];
  let failure: { error: unknown } | undefined;
  for (const item of items) {
    try {
      mentions.push(connector.normalize(item));
    } catch (error) {
      failure = { error };
      break;
    }
  }
  await saveSyncedMentions(db, mentions);
  if (failure) throw failure.error;
}
