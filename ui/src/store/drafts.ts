// A mention's reply as the user is typing it, and the reply that went out.
import type { Database } from './database';
import statements from './statements.json';

// The user's own text, kept as the mention's draft. Neither the status nor `updated_at` moves: a
// draft is not a decision, and `updated_at` is a snoozed mention's clock. An empty text clears it.
export async function saveDraftReply(db: Database, id: string, text: string): Promise<void> {
  await db.execute(statements.saveDraftReply, [text === '' ? null : text, id]);
}

// A reply that was sent: the mention is done and its draft, now sent, is cleared, in one write so
// that a later sync of the same item never brings the sent text back as a draft.
export async function markMentionReplied(db: Database, id: string): Promise<void> {
  await db.execute(statements.markMentionReplied, [new Date().toISOString(), id]);
}
