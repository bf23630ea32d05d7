// The store access every other part of the UI layer goes through.
export { Database, getDatabase, STORE_URL } from './database';
export type { QueryResult, SqlValue } from './database';
export {
  listMentions,
  saveMention,
  saveSyncedMentions,
  SYNC_WRITE_ROWS,
  updateMentionStatus,
  wakeSnoozedMentions,
} from './mentions';
export { deleteConnection, getConnection, listConnections, saveConnection } from './connections';
export {
  defaultPreferences,
  deletePreference,
  loadPreferences,
  savePreference,
} from './preferences';
export type { PreferenceKey } from './preferences';
export type {
  Connection,
  ConnectionStatus,
  DigestCadence,
  Mention,
  MentionStatus,
  Preferences,
  UrgencyBucket,
} from './types';
