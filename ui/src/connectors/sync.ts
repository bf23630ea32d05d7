// One connector's sync: fetch its items through its mapper and write them to the store in one go.
import type { Database } from '../store/database';
import { renameMentionIds, saveSyncedMentions } from '../store/mentions';
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import type { ConnectorManifest } from './manifest';
import type { Connector, Fetched, ListCut, PartFailure } from './types';

// Items already logged as unreadable, so a bad item the service keeps sending is logged once, not
// at every poll.
const loggedRefusals = new Set<string>();
// Connectors whose stored ids were brought to the present form in this run: rows written since
// are in it already.
const renamed = new Set<string>();

function logRefusal(connectorId: string, item: { refused: Error; itemId?: string }): void {
  const key = `${connectorId}\u0000${item.itemId ?? item.refused.message}`;
  if (loggedRefusals.has(key)) return;
  loggedRefusals.add(key);
  const which = item.itemId === undefined ? 'an item' : `item ${item.itemId}`;
  console.warn(`Skipped ${which} from ${connectorId}: ${item.refused.message}`);
}

export interface SyncOutcome {
  stored: number;
  // The source's products the fetch could not read; their items stay as the last sync left them.
  partsFailed: PartFailure[];
  // The list a paging bound cut short, when one did.
  cut?: ListCut;
  // No sign-in is stored: nothing was asked of the service.
  signedOut?: boolean;
}

// A connected source whose stored sign-in is gone, as its health says it: only a new sign-in
// mends it.
export function notSignedIn(manifest: ConnectorManifest): ConnectorError {
  const name = manifest.displayName;
  return new ConnectorError(
    'not_connected',
    `No ${name} sign-in is saved in the keyring; connect ${name} again`,
  );
}

// An item its mapper could not read is skipped (and logged) so that one bad item never costs the
// others; a failure of the fetch itself reaches the caller with nothing written, while a product
// that failed beside others that were read comes back with the outcome.
export async function syncSource(db: Database, connector: Connector): Promise<SyncOutcome> {
  const cursor = { connectorId: connector.manifest.id, value: null };
  const { items, partsFailed, cut, signedOut }: Fetched<unknown> = connector.fetchParts
    ? await connector.fetchParts(cursor)
    : { items: await connector.fetchMentions(cursor), partsFailed: [] };
  const { id } = connector.manifest;
  if (connector.storedIdRenames && !renamed.has(id)) {
    for (const rename of await connector.storedIdRenames()) {
      await renameMentionIds(db, id, rename.from, rename.to);
    }
    renamed.add(id);
  }
  const mentions: Mention[] = [];
  for (const item of items) {
    if ('refused' in item) logRefusal(connector.manifest.id, item);
    else mentions.push(item.mention);
  }
  await saveSyncedMentions(db, mentions);
  return {
    stored: mentions.length,
    partsFailed,
    ...(cut === undefined ? {} : { cut }),
    ...(signedOut === true ? { signedOut } : {}),
  };
}

// Gives how many items were stored.
export async function syncConnector(db: Database, connector: Connector): Promise<number> {
  return (await syncSource(db, connector)).stored;
}
