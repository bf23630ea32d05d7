// The sync of all connectors: side-by-side runs with each failure contained, the snooze wake-up,
// a locked keyring with the real connectors, and the one sync-then-reload.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { inTimeZone } from '../test-support/clock';
import { fakeStore } from '../test-support/fakeStore';
import type { Connector } from '../connectors';
import { testConnector as connectorFor } from '../test-support/connectors';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The registry and the store handle live in module state: each test loads the page anew.
let engine: typeof import('./engine');
let connectors: typeof import('../connectors');
let log: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  vi.resetModules();
  engine = await import('./engine');
  connectors = await import('../connectors');
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  log.mockRestore();
  vi.useRealTimers();
});

function mention(id: string, fields: Partial<Mention> = {}): Mention {
  return {
    id,
    connectorId: 'test',
    source: 'test',
    author: 'Grace',
    contextTitle: '#release',
    snippet: id,
    fullContext: id,
    url: '',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T08:00:00.000Z',
    updatedAt: '2024-05-01T08:00:00.000Z',
    ...fields,
  };
}

// A connector whose fetch is the test's: its items are the mentions themselves.
const testConnector = (id: string, fetch: () => Promise<Mention[]>): Connector =>
  connectorFor(id, { mentions: fetch });

// The ids of the rows the connectors' writes carried, write after write.
const syncWrites = (calls: { args: Record<string, unknown> }[]) =>
  calls
    .filter((call) => call.args.query === statements.syncMentions)
    .flatMap((call) =>
      (JSON.parse(String((call.args.values as string[])[0])) as string[][]).map((row) => row[0]),
    );

describe('syncAll', () => {
  it('runs every connector side by side and contains each failure', async () => {
    const store = fakeStore();
    let release: () => void = () => undefined;
    const started: string[] = [];
    connectors.registerConnector(
      testConnector('slow', async () => {
        started.push('slow');
        await new Promise<void>((resolve) => (release = resolve));
        return [mention('slow-1')];
      }),
    );
    connectors.registerConnector(
      testConnector('broken', async () => {
        started.push('broken');
        throw 'error sending request for url (http://127.0.0.1:17701/api/search.messages)';
      }),
    );
    connectors.registerConnector(
      testConnector('quick', async () => {
        started.push('quick');
        return [mention('quick-1')];
      }),
    );
    const db = await (await import('../store/database')).getDatabase();
    const done = engine.syncAll(db);
    // All three started although the first has not finished.
    await vi.waitFor(() => expect(started).toEqual(['slow', 'broken', 'quick']));
    await vi.waitFor(() => expect(syncWrites(store.calls)).toEqual(['quick-1']));
    release();
    await expect(done).resolves.toBeUndefined();
    expect(syncWrites(store.calls)).toEqual(['quick-1', 'slow-1']);
    expect(log.mock.calls).toEqual([
      [
        'Sync failed for connector "broken":',
        'error sending request for url (http://127.0.0.1:17701/api/search.messages)',
      ],
    ]);
  });

  it('wakes the snoozes that reached their 09:00 before any connector runs', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-02T09:00:00.000Z'), toFake: ['Date'] });
    inTimeZone('UTC');
    const store = fakeStore({
      mentions: [
        mention('yesterday', { status: 'snoozed', updatedAt: '2024-05-01T14:00:00.000Z' }),
        mention('redelivered', { status: 'snoozed', updatedAt: '2024-05-01T14:00:00.000Z' }),
        mention('this-morning', { status: 'snoozed', updatedAt: '2024-05-02T09:00:00.000Z' }),
        mention('dismissed', { status: 'done', updatedAt: '2024-04-01T14:00:00.000Z' }),
      ],
    });
    // Delivered again by its service: the sync keeps the status the wake-up gave it.
    connectors.registerConnector(testConnector('test', async () => [mention('redelivered')]));
    const db = await (await import('../store/database')).getDatabase();
    await engine.syncAll(db);
    const queries = store.calls.map((call) => call.args.query);
    expect(queries.indexOf(statements.wakeSnoozedMentions)).toBeLessThan(
      queries.indexOf(statements.syncMentions),
    );
    expect(store.mentions.get('yesterday')).toMatchObject({
      status: 'new',
      updatedAt: '2024-05-02T09:00:00.000Z',
    });
    expect(store.mentions.get('redelivered')?.status).toBe('new');
    expect(store.mentions.get('this-morning')?.status).toBe('snoozed');
    expect(store.mentions.get('dismissed')?.status).toBe('done');
  });

  it('still syncs the connectors when the wake-up fails', async () => {
    const store = fakeStore({
      answer: (_, args) =>
        args.query === statements.wakeSnoozedMentions
          ? Promise.reject('database is locked')
          : undefined,
    });
    connectors.registerConnector(testConnector('test', async () => [mention('test-1')]));
    const db = await (await import('../store/database')).getDatabase();
    await engine.syncAll(db);
    expect(syncWrites(store.calls)).toEqual(['test-1']);
    expect(log.mock.calls).toEqual([['Snooze wake-up failed:', 'database is locked']]);
  });

  it('counts a token the credential store cannot read as that connector failing, not as unconnected', async () => {
    const locked = 'Cannot get secret of a locked object';
    const store = fakeStore({
      answer: (name) => (name === 'keychain_get' ? Promise.reject(locked) : undefined),
    });
    connectors.registerBuiltInConnectors();
    const db = await (await import('../store/database')).getDatabase();
    await engine.syncAll(db);
    expect(log.mock.calls).toEqual([
      ['Sync failed for connector "slack":', locked],
      ['Sync failed for connector "outlook":', locked],
      ['Sync failed for connector "jira":', locked],
    ]);
    expect(store.calls.map((call) => call.name)).not.toContain('http_get_json');
  });

  it('with no source connected completes and writes nothing', async () => {
    const store = fakeStore();
    connectors.registerBuiltInConnectors();
    const db = await (await import('../store/database')).getDatabase();
    await engine.syncAll(db);
    expect(syncWrites(store.calls)).toEqual([]);
    expect(log).not.toHaveBeenCalled();
  });
});

describe('syncAndReload', () => {
  it('syncs, then hands over the mentions read back and then the connections, the sync tracked', async () => {
    fakeStore();
    connectors.registerConnector(testConnector('test', async () => [mention('test-1')]));
    const handed: string[] = [];
    const tracked = vi.fn((sync: Promise<void>) => sync);
    const db = await (await import('../store/database')).getDatabase();
    const mentions = await engine.syncAndReload(db, {
      setMentions: (list) => handed.push(`mentions: ${list.map((m) => m.id).join()}`),
      setConnections: (list) => handed.push(`connections: ${list.length}`),
      trackSync: tracked,
    });
    expect(mentions.map((m) => m.id)).toEqual(['test-1']);
    expect(handed).toEqual(['mentions: test-1', 'connections: 0']);
    expect(tracked).toHaveBeenCalledOnce();
    expect(log).not.toHaveBeenCalled();
  });

  it('passes a failed read-back on, having handed nothing over', async () => {
    fakeStore({
      answer: (_, args) =>
        args.query === statements.listMentions
          ? Promise.reject('database disk image is malformed')
          : undefined,
    });
    const handed = vi.fn();
    const db = await (await import('../store/database')).getDatabase();
    await expect(
      engine.syncAndReload(db, { setMentions: handed, setConnections: handed }),
    ).rejects.toBe('database disk image is malformed');
    expect(handed).not.toHaveBeenCalled();
  });
});
