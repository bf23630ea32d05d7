// One connector's sync: its items written in one call with the keep-what-the-user-set statement,
// and the first failure ends it with what came before still written.
import { describe, expect, it, vi } from 'vitest';
import { Database } from '../store/database';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { fakeBridge, type Call } from '../test-support/fakeBridge';
import { fakeStore } from '../test-support/fakeStore';
import { syncConnector } from './sync';
import type { Connector, RawMention, SyncCursor } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn() }));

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

function connector(fetched: () => Promise<RawMention[]>): Connector & { cursors: SyncCursor[] } {
  const cursors: SyncCursor[] = [];
  return {
    id: 'test',
    name: 'Test',
    icon: 'test.svg',
    authMethod: 'oauth2',
    capabilities: { canReply: false, supportsThreads: false },
    cursors,
    connect: () => Promise.reject(new Error('not used')),
    disconnect: () => Promise.resolve(),
    fetchMentions: (cursor) => {
      cursors.push(cursor);
      return fetched();
    },
    normalize: (raw) => {
      const id = String(raw.payload.id);
      if (id === 'unreadable') throw new Error('cannot normalise');
      // The store's NOT NULL check refuses this one.
      if (id === 'refused') return { ...mention(id), url: null } as unknown as Mention;
      return mention(id);
    },
  };
}

const raw = (id: string): RawMention => ({ connectorId: 'test', payload: { id } });
// The ids of the rows each write carried.
const sent = (calls: Call[]) =>
  calls
    .filter((call) => call.name === 'plugin:sql|execute')
    .map((call) =>
      (JSON.parse(String((call.args.values as string[])[0])) as string[][]).map((row) => row[0]),
    );

describe('syncConnector', () => {
  it('fetches with its own id and no cursor, and writes the items in one call with the sync statement', async () => {
    const calls = fakeBridge(() => [2, 2]);
    const test = connector(async () => [raw('a'), raw('b')]);
    await syncConnector(db, test);
    expect(test.cursors).toEqual([{ connectorId: 'test', value: null }]);
    expect(calls.map((call) => call.args.query)).toEqual([statements.syncMentions]);
    expect(sent(calls)).toEqual([['test-a', 'test-b']]);
  });

  it('writes nothing when the fetch brings nothing', async () => {
    const calls = fakeBridge();
    await syncConnector(
      db,
      connector(async () => []),
    );
    expect(calls).toEqual([]);
  });

  it.each([
    {
      name: 'the store refuses the second item',
      items: ['a', 'refused', 'c'],
      tried: ['test-a', 'test-refused', 'test-c'],
      error: 'NOT NULL constraint failed: mentions.url',
    },
    {
      name: 'the second item cannot be normalised',
      items: ['a', 'unreadable', 'c'],
      tried: ['test-a'],
      error: new Error('cannot normalise'),
    },
  ])('stops at the first failure: $name', async ({ items, tried, error }) => {
    const store = fakeStore();
    await expect(
      syncConnector(
        db,
        connector(async () => items.map(raw)),
      ),
    ).rejects.toEqual(error);
    expect(sent(store.calls)).toEqual([tried]);
    expect([...store.mentions.keys()]).toEqual(['test-a']);
  });

  it('passes a failed fetch on and writes nothing', async () => {
    const calls = fakeBridge();
    await expect(
      syncConnector(
        db,
        connector(() => Promise.reject('error sending request for url (http://127.0.0.1:1/)')),
      ),
    ).rejects.toBe('error sending request for url (http://127.0.0.1:1/)');
    expect(calls).toEqual([]);
  });
});
