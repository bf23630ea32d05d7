// The sync of every registered connector, and the one "sync, then reload the shell's lists".
import { listConnectors, syncConnector } from '../connectors';
import { listConnections } from '../store/connections';
import type { Database } from '../store/database';
import { listMentions, wakeSnoozedMentions } from '../store/mentions';
import type { Connection, Mention } from '../store/types';
import { snoozeWakeCutoff } from './snooze';

// Where a sync hands what it read back: the shell's mention and connection lists. `trackSync`,
// when given, sees the sync itself, so the shell can say one is running.
export interface ShellLists {
  setMentions(mentions: Mention[]): void;
  setConnections(connections: Connection[]): void;
  trackSync?(sync: Promise<void>): Promise<void>;
}

// Snoozes wake first: it is one local statement that needs no service, so a slow or hanging
// connector cannot hold a due wake-up back, and the 09:00 rule is judged at the moment the sync
// starts. A connector that delivers a woken mention again keeps it "new" (its write keeps the
// status the row has), so the order gives the same rows either way.
async function wakeSnoozed(db: Database): Promise<void> {
  try {
    await wakeSnoozedMentions(db, snoozeWakeCutoff());
  } catch (error) {
    console.error('Snooze wake-up failed:', error);
  }
}

// Completes when every connector has finished or failed; no failure reaches the caller. A token
// that cannot be read (a locked keyring) fails that connector's fetch like any other error.
export async function syncAll(db: Database): Promise<void> {
  await wakeSnoozed(db);
  await Promise.all(
    listConnectors().map(async (connector) => {
      try {
        await syncConnector(db, connector);
      } catch (error) {
        console.error(`Sync failed for connector "${connector.manifest.id}":`, error);
      }
    }),
  );
}

// Every connector, then the mention and the connection list read back and handed over, in that
// order; gives the mentions. Rejects when the store fails; the callers say in their logs which
// sync it was.
export async function syncAndReload(db: Database, lists: ShellLists): Promise<Mention[]> {
  const sync = syncAll(db);
  await (lists.trackSync ? lists.trackSync(sync) : sync);
  const mentions = await listMentions(db);
  lists.setMentions(mentions);
  lists.setConnections(await listConnections(db));
  return mentions;
}
