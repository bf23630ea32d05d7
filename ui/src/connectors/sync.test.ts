// One connector's sync: its items written in one call with the keep-what-the-user-set statement;
// an item the mapper could not read is skipped, and a row the store refuses ends the write there.
import { describe, expect, it, vi } from 'vitest';
import { Database } from '../store/database';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { testConnector } from '../test-support/connectors';
import { fakeBridge, type Call } from '../test-support/fakeBridge';
import { fakeStore } from '../test-support/fakeStore';
import { ConnectorError } from './errors';
import { syncConnector } from './sync';
import type { Delivered, SyncCursor } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const db = Database.get('sqlite:pellora.db');

function mention(id: string): Mention {
  return {
    id: `test-${id}`,
    connectorId: 'test',
    source: 'test',
    author: 'Grace',
    contextTitle: '#release',
    snippet: id,
    fullContext: id,
    url: `https://example.test/${id}`,
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T09:00:00.000Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
  };
}

const unreadable = new ConnectorError('bad_answer', 'cannot map');
// An item as the mapper gives it: "unreadable" refused, "refused" one the store's NOT NULL check
// refuses, any other a mention.
function delivered(id: string): Delivered<unknown> {
  if (id === 'unreadable') return { refused: unreadable, itemId: 'M-7' };
  const item = mention(id);
  return {
    mention: id === 'refused' ? ({ ...item, url: null } as unknown as Mention) : item,
    replyTarget: undefined,
  };
}

function connector(ids: () => Promise<string[]>) {
  const cursors: SyncCursor[] = [];
  const test = testConnector('test', {
    fetchMentions: async (cursor) => {
      cursors.push(cursor);
      return (await ids()).map(delivered);
    },
  });
  return { test, cursors };
}

// The ids of the rows each write carried.
const sent = (calls: Call[]) =>
  calls
    .filter((call) => call.name === 'plugin:sql|execute')
    .map((call) =>
      (JSON.parse(String((call.args.values as string[])[0])) as string[][]).map((row) => row[0]),
    );

describe('syncConnector', () => {
  it('fetches with its own id and no cursor, writes the items in one call with the sync statement and counts them', async () => {
    const calls = fakeBridge(() => [2, 2]);
    const { test, cursors } = connector(async () => ['a', 'b']);
    expect(await syncConnector(db, test)).toBe(2);
    expect(cursors).toEqual([{ connectorId: 'test', value: null }]);
    expect(calls.map((call) => call.args.query)).toEqual([statements.syncMentions]);
    expect(sent(calls)).toEqual([['test-a', 'test-b']]);
  });

  it('writes nothing when the fetch brings nothing', async () => {
    const calls = fakeBridge();
    expect(await syncConnector(db, connector(async () => []).test)).toBe(0);
    expect(calls).toEqual([]);
  });

  it('stops at the row the store refuses, keeping the rows before it', async () => {
    const store = fakeStore();
    await expect(syncConnector(db, connector(async () => ['a', 'refused', 'c']).test)).rejects.toBe(
      'NOT NULL constraint failed: mentions.url',
    );
    expect(sent(store.calls)).toEqual([['test-a', 'test-refused', 'test-c']]);
    expect([...store.mentions.keys()]).toEqual(['test-a']);
  });

  it('skips an item its mapper could not read, stores the rest and logs the item once', async () => {
    const store = fakeStore();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const test = connector(async () => ['a', 'unreadable', 'c']).test;
    expect(await syncConnector(db, test)).toBe(2);
    expect(await syncConnector(db, test)).toBe(2);
    expect([...store.mentions.keys()]).toEqual(['test-a', 'test-c']);
    expect(warn.mock.calls).toEqual([['Skipped item M-7 from test: cannot map']]);
    warn.mockRestore();
  });

  it('gives stored rows the present id form before it writes, keeping what the user set', async () => {
    const old = (id: string, status: Mention['status']) => ({
      ...mention(id),
      id: `test-old-${id}`,
      status,
      draftReply: `draft ${id}`,
    });
    const store = fakeStore({
      mentions: [old('a', 'snoozed'), old('b', 'done'), mention('site-b'), old('c', 'done')],
    });
    const test = testConnector('test', {
      fetchMentions: async () =>
        ['a', 'b'].map((id) => ({ mention: mention(`site-${id}`), replyTarget: undefined })),
      storedIdRenames: async () => [{ from: 'test-old-', to: 'test-site-' }],
    });
    expect(await syncConnector(db, test)).toBe(2);
    const rows = [...store.mentions.values()].map((m) => [m.id, m.status, m.draftReply]);
    expect(rows.sort()).toEqual([
      ['test-old-b', 'done', 'draft b'],
      ['test-site-a', 'snoozed', 'draft a'],
      // Already stored in the new form: it stays, and the old row beside it is left alone.
      ['test-site-b', 'new', undefined],
      ['test-site-c', 'done', 'draft c'],
    ]);
  });

  it('passes a failed fetch on and writes nothing', async () => {
    const calls = fakeBridge();
    await expect(
      syncConnector(
        db,
        connector(() => Promise.reject('error sending request for url (http://127.0.0.1:1/)')).test,
      ),
    ).rejects.toBe('error sending request for url (http://127.0.0.1:1/)');
    expect(calls).toEqual([]);
  });
});
