// Store rows as the host returns them, and mention records as the UI holds them, for tests.
import type { Mention } from '../store/types';

// One mentions row in the database's column names; NULL columns are null.
export function mentionRow(id: string, threadId: string | null = null) {
  return {
    id,
    connector_id: 'slack',
    source: 'slack',
    author: 'Grace',
    context_title: '#release',
    snippet: 'Can you check the notes?',
    full_context: 'Can you check the notes?',
    url: '',
    due_date: null,
    urgency_bucket: 'today',
    draft_reply: null,
    thread_id: threadId,
    parent_id: null,
    status: 'new',
    created_at: '1714554000.000100',
    updated_at: '2024-05-01T09:00:00.000Z',
  };
}

// One mention in the UI layer's shape, with only the required fields set.
export function mentionRecord(id: string, changes: Partial<Mention> = {}): Mention {
  return {
    id,
    connectorId: 'slack',
    source: 'slack',
    author: 'Grace',
    contextTitle: '#release',
    snippet: 'Can you check the notes?',
    fullContext: 'Can you check the notes?',
    url: '',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T09:00:00.000Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
    ...changes,
  };
}
