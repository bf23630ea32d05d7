// Mention reads and writes: exact statements, bound values in column order, NULLs as absent fields.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Database } from './database';
import { fakeBridge } from '../test-support/fakeBridge';
import { fakeStore } from '../test-support/fakeStore';
import { mentionRecord, mentionRow } from '../test-support/rows';
import {
  listMentions,
  saveMention,
  saveSyncedMentions,
  SYNC_WRITE_ROWS,
  updateMentionStatus,
  wakeSnoozedMentions,
} from './mentions';
import statements from './statements.json';
import type { Mention } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const db = Database.get('sqlite:pellora.db');

const bare: Mention = mentionRecord('slack-1714554000.000100', { createdAt: '1714554000.000100' });
const full: Mention = {
  ...bare,
  dueDate: '2024-05-03T17:00:00.000Z',
  draftReply: 'On it',
  threadId: '1714553000.000100',
  parentId: 'slack-1714553000.000100',
};

afterEach(() => {
  vi.useRealTimers();
});

describe('saveMention', () => {
  it.each([
    {
      name: 'every field set',
      mention: full,
      values: [
        'slack-1714554000.000100',
        'slack',
        'slack',
        'Grace',
        '#release',
        'Can you check the notes?',
        'Can you check the notes?',
        '',
        '2024-05-03T17:00:00.000Z',
        'today',
        'On it',
        '1714553000.000100',
        'slack-1714553000.000100',
        'new',
        '1714554000.000100',
        '2024-05-01T09:00:00.000Z',
      ],
    },
    {
      name: 'optional fields absent',
      mention: bare,
      values: [
        'slack-1714554000.000100',
        'slack',
        'slack',
        'Grace',
        '#release',
        'Can you check the notes?',
        'Can you check the notes?',
        '',
        null,
        'today',
        null,
        null,
        null,
        'new',
        '1714554000.000100',
        '2024-05-01T09:00:00.000Z',
      ],
    },
    {
      name: 'a required field missing',
      mention: { ...bare, author: undefined } as unknown as Mention,
      values: [
        'slack-1714554000.000100',
        'slack',
        'slack',
        null,
        '#release',
        'Can you check the notes?',
        'Can you check the notes?',
        '',
        null,
        'today',
        null,
        null,
        null,
        'new',
        '1714554000.000100',
        '2024-05-01T09:00:00.000Z',
      ],
    },
  ])('binds the record in column order: $name', async ({ mention, values }) => {
    const calls = fakeBridge(() => [1, 1]);
    await saveMention(db, mention);
    expect(calls).toEqual([
      {
        name: 'plugin:sql|execute',
        args: { db: 'sqlite:pellora.db', query: statements.saveMention, values },
      },
    ]);
  });
});

describe('saveSyncedMentions', () => {
  it('sends the rows in the column order of saveMention, as one list, with the keep-what-the-user-set statement', async () => {
    const calls = fakeBridge(() => [1, 1]);
    await saveMention(db, full);
    await saveMention(db, bare);
    await saveSyncedMentions(db, [full, bare]);
    const [first, second, synced] = calls;
    expect(synced?.args).toEqual({
      db: 'sqlite:pellora.db',
      query: statements.syncMentions,
      values: [JSON.stringify([first?.args.values, second?.args.values])],
    });
    expect(statements.syncMentions).not.toBe(statements.saveMention);
  });

  it('writes nothing for an empty delivery, and a long one in writes of SYNC_WRITE_ROWS rows', async () => {
    const calls = fakeBridge(() => [1, 1]);
    await saveSyncedMentions(db, []);
    expect(calls).toEqual([]);
    const many = Array.from({ length: SYNC_WRITE_ROWS * 2 + 1 }, (_, i) => ({
      ...bare,
      id: `m${i}`,
    }));
    await saveSyncedMentions(db, many);
    const rows = calls.map(
      (call) => JSON.parse(String((call.args.values as string[])[0])) as string[][],
    );
    expect(rows.map((list) => list.length)).toEqual([SYNC_WRITE_ROWS, SYNC_WRITE_ROWS, 1]);
    expect(rows.flat().map((row) => row[0])).toEqual(many.map((m) => m.id));
  });

  // The stored row before the sync, written by the shell's own statement, and what the row holds
  // after a delivery of fresh text with no draft, always "new" and stamped now.
  const now = '2024-05-02T10:00:00.000Z';
  const snoozedAt = '2024-05-01T12:00:00.000Z';
  const delivered = (id: string): Mention => ({ ...bare, id, snippet: 'fresh', updatedAt: now });
  const stored = (id: string, status: Mention['status'], draftReply?: string): Mention => ({
    ...bare,
    id,
    snippet: 'old',
    status,
    threadId: 'old-thread',
    updatedAt: snoozedAt,
    ...(draftReply === undefined ? {} : { draftReply }),
  });
  it.each([
    {
      name: 'not stored yet: written as delivered',
      before: undefined,
      status: 'new',
      draft: undefined,
      updated: now,
    },
    {
      name: 'new: refreshed',
      before: stored('m', 'new'),
      status: 'new',
      draft: undefined,
      updated: now,
    },
    {
      name: 'snoozed: keeps status and the moment of snoozing',
      before: stored('m', 'snoozed'),
      status: 'snoozed',
      draft: undefined,
      updated: snoozedAt,
    },
    {
      name: 'done: keeps status, updated now',
      before: stored('m', 'done'),
      status: 'done',
      draft: undefined,
      updated: now,
    },
    {
      name: 'draft ready: keeps status and draft',
      before: stored('m', 'draft_ready', 'On it'),
      status: 'draft_ready',
      draft: 'On it',
      updated: now,
    },
    {
      name: 'snoozed with a draft: keeps all three',
      before: stored('m', 'snoozed', 'Later'),
      status: 'snoozed',
      draft: 'Later',
      updated: snoozedAt,
    },
  ])('on the real statement, $name', async ({ before, status, draft, updated }) => {
    const store = fakeStore({ mentions: before ? [before] : [] });
    await saveSyncedMentions(db, [delivered('m')]);
    const row = store.mentions.get('m');
    expect(row).toMatchObject({ snippet: 'fresh', status, updatedAt: updated });
    expect(row?.draftReply).toBe(draft);
    expect(row).not.toHaveProperty('threadId');
  });

  it.each([
    {
      name: 'a row the schema refuses',
      refused: { ...delivered('m2'), urgencyBucket: 'later' } as unknown as Mention,
      error: "CHECK constraint failed: urgency_bucket in ('overdue', 'today', 'week', 'someday')",
    },
    {
      name: 'a row without a url',
      refused: { ...delivered('m2'), url: undefined } as unknown as Mention,
      error: 'NOT NULL constraint failed: mentions.url',
    },
  ])(
    'stops at $name: the rows before it stay, it and the rest are not written',
    async ({ refused, error }) => {
      const store = fakeStore({ mentions: [stored('m2', 'snoozed', 'Draft')] });
      await expect(
        saveSyncedMentions(db, [delivered('m1'), refused, delivered('m3')]),
      ).rejects.toBe(error);
      expect([...store.mentions.keys()].sort()).toEqual(['m1', 'm2']);
      expect(store.mentions.get('m2')).toMatchObject({
        snippet: 'old',
        status: 'snoozed',
        draftReply: 'Draft',
      });
    },
  );
});

describe('listMentions', () => {
  it('reads rows newest first into records, leaving NULL columns out', async () => {
    const calls = fakeBridge(() => [mentionRow('b'), mentionRow('a', '1714553000.000100')]);

    const mentions = await listMentions(db);

    expect(calls).toEqual([
      {
        name: 'plugin:sql|select',
        args: {
          db: 'sqlite:pellora.db',
          query: statements.listMentions,
          values: [],
        },
      },
    ]);
    expect(mentions).toEqual([
      { ...bare, id: 'b' },
      { ...bare, id: 'a', threadId: '1714553000.000100' },
    ]);
    expect(Object.keys(mentions[0] ?? {})).not.toContain('threadId');
    expect(Object.keys(mentions[0] ?? {})).not.toContain('dueDate');
  });
});

describe('updateMentionStatus', () => {
  it('sets the status and stamps the current time', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-01T09:30:00.000Z') });
    const calls = fakeBridge(() => [0, 0]);
    await updateMentionStatus(db, 'slack-1', 'snoozed');
    expect(calls).toEqual([
      {
        name: 'plugin:sql|execute',
        args: {
          db: 'sqlite:pellora.db',
          query: statements.updateMentionStatus,
          values: ['snoozed', '2024-05-01T09:30:00.000Z', 'slack-1'],
        },
      },
    ]);
  });
});

describe('wakeSnoozedMentions', () => {
  it('binds the current time, then the snooze cut-off', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-02T09:00:05.000Z') });
    const calls = fakeBridge(() => [2, 0]);
    await wakeSnoozedMentions(db, '2024-05-02T09:00:00.000Z');
    expect(calls).toEqual([
      {
        name: 'plugin:sql|execute',
        args: {
          db: 'sqlite:pellora.db',
          query: statements.wakeSnoozedMentions,
          values: ['2024-05-02T09:00:05.000Z', '2024-05-02T09:00:00.000Z'],
        },
      },
    ]);
  });
});

describe('the first-stored time', () => {
  // Each write at its own moment of the store's clock; the time the row reads back with after all.
  const at = (time: string) => vi.useFakeTimers({ now: new Date(time), toFake: ['Date'] });
  const first = '2024-05-01T09:00:00.250Z';
  const later = '2024-05-02T10:00:00.000Z';
  const one = { ...bare, id: 'm' };
  it.each([
    {
      name: 'a sync stamps a new row with the moment of its write',
      writes: [() => saveSyncedMentions(db, [one])],
      stored: first,
    },
    {
      name: 'a later sync of the same item keeps it',
      writes: [
        () => saveSyncedMentions(db, [one]),
        () => saveSyncedMentions(db, [{ ...one, snippet: 'edited', updatedAt: later }]),
      ],
      stored: first,
    },
    {
      name: "the shell's whole-row write keeps it",
      writes: [
        () => saveSyncedMentions(db, [one]),
        () => saveMention(db, { ...one, status: 'done', updatedAt: later }),
        () => updateMentionStatus(db, 'm', 'new'),
      ],
      stored: first,
    },
    {
      name: "a row new to the shell's write counts as stored at its updatedAt",
      writes: [() => saveMention(db, { ...one, updatedAt: '2024-04-30T08:00:00.000Z' })],
      stored: '2024-04-30T08:00:00.000Z',
    },
  ])('$name', async ({ writes, stored }) => {
    fakeStore();
    const [firstWrite, ...rest] = writes;
    at(first);
    await firstWrite?.();
    at(later);
    for (const write of rest) await write();
    const [read] = await listMentions(db);
    expect(read?.firstStoredAt).toBe(stored);
  });
});
