// Reading and writing mentions: the list, whole-row saves, a connector's saves and status changes.
import type { Database, SqlValue } from './database';
import statements from './statements.json';
import type { Mention, MentionStatus, UrgencyBucket } from './types';

interface MentionRow {
  id: string;
  connector_id: string;
  source: string;
  author: string;
  context_title: string;
  snippet: string;
  full_context: string;
  url: string;
  due_date: string | null;
  urgency_bucket: UrgencyBucket;
  draft_reply: string | null;
  thread_id: string | null;
  parent_id: string | null;
  status: MentionStatus;
  created_at: string;
  updated_at: string;
  first_stored_at: string | null;
}

function toMention(row: MentionRow): Mention {
  const mention: Mention = {
    id: row.id,
    connectorId: row.connector_id,
    source: row.source,
    author: row.author,
    contextTitle: row.context_title,
    snippet: row.snippet,
    fullContext: row.full_context,
    url: row.url,
    urgencyBucket: row.urgency_bucket,
    status: row.status,
    createdAt: row.created_at,
    updatedAt: row.updated_at,
  };
  if (row.due_date != null) mention.dueDate = row.due_date;
  if (row.draft_reply != null) mention.draftReply = row.draft_reply;
  if (row.thread_id != null) mention.threadId = row.thread_id;
  if (row.parent_id != null) mention.parentId = row.parent_id;
  if (row.first_stored_at != null) mention.firstStoredAt = row.first_stored_at;
  return mention;
}

// A field missing at run time is sent as null, so the store's NOT NULL check refuses the row
// instead of the bridge dropping the key.
const bind = (value: string | null | undefined): SqlValue => value ?? null;

export async function listMentions(db: Database): Promise<Mention[]> {
  const rows = await db.select<MentionRow[]>(statements.listMentions);
  return rows.map(toMention);
}

// Column order of the writes below; a connector's rows are sent as lists in this order.
function mentionValues(mention: Mention): SqlValue[] {
  return [
    bind(mention.id),
    bind(mention.connectorId),
    bind(mention.source),
    bind(mention.author),
    bind(mention.contextTitle),
    bind(mention.snippet),
    bind(mention.fullContext),
    bind(mention.url),
    bind(mention.dueDate),
    bind(mention.urgencyBucket),
    bind(mention.draftReply),
    bind(mention.threadId),
    bind(mention.parentId),
    bind(mention.status),
    bind(mention.createdAt),
    bind(mention.updatedAt),
  ];
}

// The shell's own write: the record replaces the whole row, except when the row was first stored,
// which stays as it is (a row new to the store counts as stored at its `updatedAt`).
export async function saveMention(db: Database, mention: Mention): Promise<void> {
  await db.execute(statements.saveMention, mentionValues(mention));
}

// How many rows one write carries. The rows travel as one bound JSON text, so SQLite's limit on
// placeholders does not apply; this keeps each statement far inside the host's time bound.
export const SYNC_WRITE_ROWS = 500;

// A connector's delivery. A service delivers the same item on every sync, so a row that is already
// stored keeps what the user gave it: its status, its draft reply, and while it is snoozed the
// moment of snoozing, and when Pellora first stored it. Everything the service owns is refreshed.
// A new row is written as given, stamped by the store's clock as first stored: the stamp is taken
// inside the write, so stamps follow the order the writes commit in, and a reader that has seen a
// row has seen every row stamped before it.
// Rows go in order and the first one the store refuses ends the write with SQLite's text; the rows
// before it stay, as they would after one write per item.
export async function saveSyncedMentions(
  db: Database,
  mentions: readonly Mention[],
): Promise<void> {
  for (let start = 0; start < mentions.length; start += SYNC_WRITE_ROWS) {
    const rows = mentions.slice(start, start + SYNC_WRITE_ROWS).map(mentionValues);
    await db.execute(statements.syncMentions, [JSON.stringify(rows)]);
  }
}

// Gives the stored mentions of a connector whose id starts with `from` an id that starts with `to`
// instead, keeping every other column: for a source whose id form changed. A row whose new id is
// already taken stays as it was.
export async function renameMentionIds(
  db: Database,
  connectorId: string,
  from: string,
  to: string,
): Promise<void> {
  await db.execute(statements.renameMentionIds, [to, from, connectorId, from, from]);
}

export async function updateMentionStatus(
  db: Database,
  id: string,
  status: MentionStatus,
): Promise<void> {
  await db.execute(statements.updateMentionStatus, [status, new Date().toISOString(), id]);
}

// Every snoozed mention whose snooze time (its `updated_at`, which a sync keeps while it is
// snoozed) is before `snoozedBefore` turns "new" again, stamped now. Both are ISO UTC texts of one
// shape, so comparing them as text orders them by time.
export async function wakeSnoozedMentions(db: Database, snoozedBefore: string): Promise<void> {
  await db.execute(statements.wakeSnoozedMentions, [new Date().toISOString(), snoozedBefore]);
}
