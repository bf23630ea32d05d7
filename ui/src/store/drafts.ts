// A mention's reply as the user is typing it, and the reply that went out.
import type { Database } from './database';
import statements from './statements.json';

// The user's own text, kept as the mention's draft. Neither the status nor `updated_at` moves: a
// draft is not a decision, and `updated_at` is a snoozed mention's clock. An empty text clears it,
// and a mention that showed a suggested draft waiting goes back to plain new.
export async function saveDraftReply(db: Database, id: string, text: string): Promise<void> {
  await db.execute(statements.saveDraftReply, [text === '' ? null : text, id]);
}

// A reply the drafting server suggested: kept as the draft, and a new mention is marked as having
// one waiting. A mention the user already decided on keeps that decision.
export async function saveSuggestedDraft(db: Database, id: string, text: string): Promise<void> {
  await db.execute(statements.saveSuggestedDraft, [text, id]);
}

// A reply that was sent: the mention is done and its draft, now sent, is cleared, in one write so
// that a later sync of the same item never brings the sent text back as a draft.
export async function markMentionReplied(db: Database, id: string): Promise<void> {
  await db.execute(statements.markMentionReplied, [new Date().toISOString(), id]);
}
