// One background poll: sync, refresh the shell's lists, then notify as the preferences say.
import { compareInstants } from '../connectors/time';
import { getDatabase } from '../store/database';
import { listMentions } from '../store/mentions';
import { loadPreferences, savePreference } from '../store/preferences';
import { dueDigestSlot } from './digest';
import { syncAndReload, type ShellLists } from './engine';
import { notifyNewMentions } from './notify';
import { isQuietTime } from './quietHours';

const TIME_ZERO = '1970-01-01T00:00:00.000Z';

async function poll(lists: ShellLists): Promise<void> {
  const db = await getDatabase();
  const baseline = new Set(
    (await listMentions(db)).filter((m) => m.status === 'new').map((m) => m.id),
  );
  // The window is refreshed before any decision, so quiet hours still show what arrived.
  const mentions = await syncAndReload(db, lists);
  // Read at every poll, so a change made in Settings applies at once.
  const preferences = await loadPreferences(db);
  const now = new Date();
  // Held back in quiet hours, and the digest slot stays unhandled until they end.
  if (isQuietTime(preferences, now)) return;
  const unseen = mentions.filter((m) => m.status === 'new');

  if (preferences.digestCadence === 'realtime') {
    // Fresh: turned "new" during this poll's own sync, whether just fetched or woken from snooze.
    const fresh = unseen.filter((m) => !baseline.has(m.id));
    if (fresh.length > 0) await notifyNewMentions(fresh);
    return;
  }

  const slot = dueDigestSlot(preferences.digestCadence, preferences.lastDigestSentAt, now);
  if (!slot) return;
  // Judged by the source's own time against the previous slot, compared as instants.
  const cutOff = preferences.lastDigestSentAt ?? TIME_ZERO;
  const digest = unseen.filter((m) => compareInstants(m.createdAt, cutOff) > 0);
  if (digest.length > 0) await notifyNewMentions(digest);
  // Recorded even for an empty digest or a refused permission, so the slot is handled once; a
  // failure above leaves it unrecorded and the next tick tries it again.
  await savePreference(db, 'lastDigestSentAt', slot.toISOString());
}

// Never fails: a failure ends this run only, and the next tick runs as usual.
export async function runPoll(lists: ShellLists): Promise<void> {
  try {
    await poll(lists);
  } catch (error) {
    console.error('Background poll failed:', error);
  }
}
