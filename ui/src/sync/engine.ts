// The sync of every registered connector, and the Triage sync.
import { listConnectors, syncConnector } from '../connectors';
import { getDatabase, type Database } from '../store/database';
import { wakeSnoozedMentions } from '../store/mentions';
import { snoozeWakeCutoff } from './snooze';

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

// The Triage sync: `reload` refreshes the shell's mention and connection lists afterwards. Never
// fails; a store that cannot be opened or a failed reload leaves the lists as they were.
export async function syncNow(reload: () => Promise<void>): Promise<void> {
  try {
    await syncAll(await getDatabase());
    await reload();
  } catch (error) {
    console.error('Sync failed:', error);
  }
}
