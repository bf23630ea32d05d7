// Drafts on the real statements: kept as typed without touching status or snooze clock, cleared
// by an empty text and by a sent reply, and kept through a later sync of the same item.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeStore } from '../test-support/fakeStore';
import { mentionRecord } from '../test-support/rows';
import { Database } from './database';
import { markMentionReplied, saveDraftReply, saveSuggestedDraft } from './drafts';
import { saveSyncedMentions } from './mentions';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const db = Database.get('sqlite:pellora.db');
const snoozedAt = '2024-05-01T10:00:00.000Z';

afterEach(() => {
  vi.useRealTimers();
});

describe('saveDraftReply', () => {
  it.each([
    {
      name: 'a new mention',
      status: 'new' as const,
      text: '  On it,\nlater ',
      draft: '  On it,\nlater ',
    },
    { name: 'a snoozed mention', status: 'snoozed' as const, text: 'Later', draft: 'Later' },
    { name: 'an emptied editor', status: 'new' as const, text: '', draft: undefined },
    { name: 'an edited suggestion', status: 'draft_ready' as const, text: 'Mine', draft: 'Mine' },
    {
      name: 'an emptied suggestion',
      status: 'draft_ready' as const,
      text: '',
      draft: undefined,
      after: 'new' as const,
    },
  ])(
    'keeps the text of $name as typed, leaving the time and the status unless nothing is left',
    async ({ status, text, draft, after }) => {
      const store = fakeStore({
        mentions: [mentionRecord('m', { status, updatedAt: snoozedAt, draftReply: 'old' })],
      });
      await saveDraftReply(db, 'm', text);
      const row = store.mentions.get('m');
      expect(row?.draftReply).toBe(draft);
      expect(row).toMatchObject({ status: after ?? status, updatedAt: snoozedAt });
    },
  );

  it('is kept when the source delivers the same item again', async () => {
    const store = fakeStore({ mentions: [mentionRecord('m')] });
    await saveDraftReply(db, 'm', 'Half a thought');
    await saveSyncedMentions(db, [mentionRecord('m', { snippet: 'fresh' })]);
    expect(store.mentions.get('m')).toMatchObject({
      snippet: 'fresh',
      draftReply: 'Half a thought',
    });
  });
});

describe('saveSuggestedDraft', () => {
  it.each([
    { status: 'new' as const, after: 'draft_ready' as const },
    { status: 'draft_ready' as const, after: 'draft_ready' as const },
    { status: 'snoozed' as const, after: 'snoozed' as const },
    { status: 'done' as const, after: 'done' as const },
  ])(
    'keeps the suggestion on a $status mention, which is then $after',
    async ({ status, after }) => {
      const store = fakeStore({ mentions: [mentionRecord('m', { status, updatedAt: snoozedAt })] });
      await saveSuggestedDraft(db, 'm', 'Thanks, on it.');
      expect(store.mentions.get('m')).toMatchObject({
        draftReply: 'Thanks, on it.',
        status: after,
        updatedAt: snoozedAt,
      });
      // A later sync of the same item keeps both.
      await saveSyncedMentions(db, [mentionRecord('m', { snippet: 'fresh' })]);
      expect(store.mentions.get('m')).toMatchObject({
        draftReply: 'Thanks, on it.',
        status: after,
      });
    },
  );
});

describe('markMentionReplied', () => {
  it('marks it done, stamps now and clears the sent draft, for good', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-02T09:00:00.000Z'), toFake: ['Date'] });
    const store = fakeStore({ mentions: [mentionRecord('m', { draftReply: 'Sent text' })] });
    await markMentionReplied(db, 'm');
    expect(store.mentions.get('m')).toMatchObject({
      status: 'done',
      updatedAt: '2024-05-02T09:00:00.000Z',
    });
    await saveSyncedMentions(db, [mentionRecord('m')]);
    const row = store.mentions.get('m');
    expect(row?.status).toBe('done');
    expect(row).not.toHaveProperty('draftReply');
  });
});
