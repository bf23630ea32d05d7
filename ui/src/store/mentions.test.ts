// Mention reads and writes: exact statements, bound values in column order, NULLs as absent fields.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Database } from './database';
import { fakeBridge } from '../test-support/fakeBridge';
import { mentionRecord, mentionRow } from '../test-support/rows';
import {
  listMentions,
  saveMention,
  saveSyncedMention,
  updateMentionStatus,
  wakeSnoozedMentions,
} from './mentions';
import statements from './statements.json';
import type { Mention } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn() }));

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

describe('saveSyncedMention', () => {
  it('binds the same columns as saveMention but sends the keep-what-the-user-set statement', async () => {
    const calls = fakeBridge(() => [1, 1]);
    await saveMention(db, full);
    await saveSyncedMention(db, full);
    expect(calls[1]?.args).toEqual({ ...calls[0]?.args, query: statements.syncMention });
    expect(statements.syncMention).not.toBe(statements.saveMention);
  });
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
