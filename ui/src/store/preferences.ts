// The user's preferences: key/value text rows read into one record, defaults for what is unset.
import type { Database } from './database';
import statements from './statements.json';
import type { DigestCadence, Preferences } from './types';

export const defaultPreferences: Preferences = {
  userName: null,
  digestCadence: 'twice_daily',
  quietHoursEnabled: true,
  quietHoursStart: '21:00',
  quietHoursEnd: '08:00',
  lastDigestSentAt: null,
  notifiedThrough: null,
  draftingEnabled: false,
  draftingBaseUrl: null,
  draftingModel: null,
};

export type PreferenceKey = keyof Preferences;

interface PreferenceRow {
  key: string;
  value: string;
}

export async function loadPreferences(db: Database): Promise<Preferences> {
  const rows = await db.select<PreferenceRow[]>(statements.loadPreferences);
  const stored = new Map(rows.map((row) => [row.key, row.value]));
  // An empty text is a stored value too; only a missing key falls back to the default.
  const text = (key: PreferenceKey): string | undefined => stored.get(key);
  const enabled = text('quietHoursEnabled');
  const drafting = text('draftingEnabled');
  return {
    userName: text('userName') ?? defaultPreferences.userName,
    // The stored text is passed on as it is; Settings only ever writes one of the cadences.
    digestCadence:
      (text('digestCadence') as DigestCadence | undefined) ?? defaultPreferences.digestCadence,
    quietHoursEnabled:
      enabled === undefined ? defaultPreferences.quietHoursEnabled : enabled === 'true',
    quietHoursStart: text('quietHoursStart') ?? defaultPreferences.quietHoursStart,
    quietHoursEnd: text('quietHoursEnd') ?? defaultPreferences.quietHoursEnd,
    lastDigestSentAt: text('lastDigestSentAt') ?? defaultPreferences.lastDigestSentAt,
    notifiedThrough: text('notifiedThrough') ?? defaultPreferences.notifiedThrough,
    draftingEnabled:
      drafting === undefined ? defaultPreferences.draftingEnabled : drafting === 'true',
    draftingBaseUrl: text('draftingBaseUrl') ?? defaultPreferences.draftingBaseUrl,
    draftingModel: text('draftingModel') ?? defaultPreferences.draftingModel,
  };
}

// Callers turn the value into text first; a boolean is stored as "true" or "false".
export async function savePreference(
  db: Database,
  key: PreferenceKey,
  value: string,
): Promise<void> {
  await db.execute(statements.savePreference, [key, value]);
}

// The key's row removed, so the default applies again.
export async function deletePreference(db: Database, key: PreferenceKey): Promise<void> {
  await db.execute(statements.deletePreference, [key]);
}
