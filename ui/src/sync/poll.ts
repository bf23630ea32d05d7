// One background poll: sync, refresh the shell's lists, then notify as the preferences say.
import { getDatabase, type Database } from '../store/database';
import { listMentions } from '../store/mentions';
import { loadPreferences, savePreference } from '../store/preferences';
import type { Mention } from '../store/types';
import { digestMentions, dueDigestSlot } from './digest';
import { syncAndReload, type ShellLists } from './engine';
import { coveredThrough, freshMentions, notifyNewMentions } from './notify';
import { isQuietTime } from './quietHours';

async function poll(lists: ShellLists): Promise<void> {
  const db = await getDatabase();
  const baseline = new Set(
    (await listMentions(db)).filter((m) => m.status === 'new').map((m) => m.id),
  );
  // The window is refreshed before any decision, so quiet hours still show what arrived.
  const mentions = await syncAndReload(db, lists);
  await notifyAfterSync(db, baseline, mentions);
}

// What the poll announces: everything new that was first stored since the last announcement, by
// any sync, once. Quiet hours hold it all back, mark included, so what arrived during them is
// announced when they end.
async function notifyAfterSync(
  db: Database,
  baseline: ReadonlySet<string>,
  mentions: readonly Mention[],
): Promise<void> {
  // Read at every poll, so a change made in Settings applies at once.
  const preferences = await loadPreferences(db);
  const now = new Date();
  if (isQuietTime(preferences, now)) return;
  const mark = preferences.notifiedThrough;
  const through = coveredThrough(mentions, mark);

  if (preferences.digestCadence === 'realtime') {
    const fresh = freshMentions(mentions, mark, baseline);
    if (fresh.length > 0) await notifyNewMentions(fresh);
    if (through !== null && through !== mark) await savePreference(db, 'notifiedThrough', through);
    return;
  }

  const slot = dueDigestSlot(preferences.digestCadence, preferences.lastDigestSentAt, now);
  if (!slot) return;
  const digest = digestMentions(mentions, mark);
  if (digest.length > 0) await notifyNewMentions(digest);
  // Recorded even for an empty digest or a refused permission, so the slot is handled once; a
  // failure above leaves both unrecorded and the next tick tries again. The mark goes first, so a
  // failure between the two writes brings the slot back with nothing to repeat.
  if (through !== null && through !== mark) await savePreference(db, 'notifiedThrough', through);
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
