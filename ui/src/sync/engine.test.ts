// The sync of all connectors: side-by-side runs with each failure contained, the snooze wake-up,
// a locked keyring with the real connectors, each connected source's health, the unlock prompt
// asked for once until the user acts, and the one sync-then-reload.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { inTimeZone } from '../test-support/clock';
import { fakeStore } from '../test-support/fakeStore';
import type { Connector } from '../connectors';
import type { Connection } from '../store/types';
import { HostFailure } from '../test-support/fakeBridge';
import { testConnector as connectorFor } from '../test-support/connectors';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The registry and the store handle live in module state: each test loads the page anew.
let engine: typeof import('./engine');
let connectors: typeof import('../connectors');
// The page's own class, loaded anew with the rest.
let ConnectorError: typeof import('../connectors/errors').ConnectorError;
let log: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  vi.resetModules();
  engine = await import('./engine');
  connectors = await import('../connectors');
  ({ ConnectorError } = await import('../connectors/errors'));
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

const connected = (connectorId: string): Connection => ({
  connectorId,
  provider: connectorId,
  connectedAs: 'Ada',
  status: 'connected',
  connectedAt: '2024-05-01T08:00:00.000Z',
});

const failing = (id: string, error: unknown): Connector =>
  connectorFor(id, {
    mentions: async () => {
      throw error;
    },
  });

async function healthOf() {
  const { listSyncHealth } = await import('../store/health');
  const db = await (await import('../store/database')).getDatabase();
  return Object.fromEntries((await listSyncHealth(db)).map((h) => [h.connectorId, h]));
}

describe('sync health', () => {
  it('keeps what each connected source’s sync came to, in words, and says each failure on stderr', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-02T10:00:00.000Z'), toFake: ['Date'] });
    const store = fakeStore({
      connections: ['fine', 'expired', 'waiting', 'down', 'refused'].map(connected),
    });
    connectors.registerConnector(testConnector('fine', async () => [mention('fine-1')]));
    connectors.registerConnector(
      failing(
        'expired',
        new ConnectorError('sign_in_expired', 'Chat sign-in has expired; connect Chat again'),
      ),
    );
    const retryAt = '2024-05-02T10:42:00.000Z';
    connectors.registerConnector(
      failing(
        'waiting',
        new ConnectorError('rate_limited', 'Chat asked for fewer requests', '429', retryAt),
      ),
    );
    connectors.registerConnector(
      failing('down', new ConnectorError('provider_error', 'Service Unavailable', '503')),
    );
    connectors.registerConnector(
      failing(
        'refused',
        new ConnectorError('provider_error', 'Failed: Slack said no_text', 'no_text'),
      ),
    );
    // Not connected: its failure is logged, but it has no health to show.
    connectors.registerConnector(failing('loose', 'error sending request'));
    const db = await (await import('../store/database')).getDatabase();
    await engine.syncAll(db);

    const at = '2024-05-02T10:00:00.000Z';
    const health = await healthOf();
    expect(Object.keys(health).sort()).toEqual(['down', 'expired', 'fine', 'refused', 'waiting']);
    expect(health.fine).toEqual({ connectorId: 'fine', lastSuccessAt: at });
    expect(health.expired?.lastFailure).toEqual({
      at,
      kind: 'sign_in',
      code: 'sign_in_expired',
      text: 'Chat sign-in has expired; connect Chat again',
    });
    expect(health.waiting?.lastFailure).toMatchObject({ kind: 'waiting', retryAt, raw: '429' });
    expect(health.down?.lastFailure).toMatchObject({ kind: 'unreachable', code: 'provider_error' });
    expect(health.refused?.lastFailure).toMatchObject({
      kind: 'failed',
      text: 'Slack says the reply is empty (no_text)',
      raw: 'Failed: Slack said no_text',
    });
    const lines = store.calls
      .filter((call) => call.name === 'log_line')
      .map((call) => call.args.text as string);
    expect(lines.sort()).toEqual([
      'Sync failed for down: Service Unavailable (503) [provider_error]',
      'Sync failed for expired: Chat sign-in has expired; connect Chat again [sign_in_expired]',
      'Sync failed for refused: Slack says the reply is empty (no_text) (Failed: Slack said no_text) [provider_error]',
      'Sync failed for waiting: Chat asked for fewer requests (429) [rate_limited]',
    ]);
  });

  it('keeps the last failure once a later sync works, no longer standing', async () => {
    fakeStore({ connections: [connected('flaky')] });
    let fail = true;
    connectors.registerConnector(
      testConnector('flaky', async () => {
        if (fail) throw new ConnectorError('unreachable', 'Pellora could not reach Flaky');
        return [];
      }),
    );
    const db = await (await import('../store/database')).getDatabase();
    const { currentFailure } = await import('../store/health');
    await engine.syncAll(db);
    expect(currentFailure((await healthOf()).flaky)?.kind).toBe('unreachable');
    fail = false;
    await engine.syncAll(db);
    const flaky = (await healthOf()).flaky;
    expect(currentFailure(flaky)).toBeUndefined();
    expect(flaky?.lastFailure?.text).toBe('Pellora could not reach Flaky');
    expect(flaky?.lastSuccessAt).toBeDefined();
  });
});

describe('a locked keyring', () => {
  const LOCKED =
    "Couldn't access platform secure storage: the keyring is locked (the unlock prompt was dismissed)";

  it('is asked to unlock once, then left alone by background syncs until the user asks', async () => {
    let locked = true;
    const store = fakeStore({
      connections: [connected('slack'), connected('outlook')],
      answer: (name) => {
        if (name !== 'keychain_get') return undefined;
        return locked ? Promise.reject(new HostFailure('keyring.locked', LOCKED)) : null;
      },
    });
    connectors.registerBuiltInConnectors();
    const db = await (await import('../store/database')).getDatabase();
    const keyringReads = () => store.calls.filter((call) => call.name === 'keychain_get').length;

    // One prompt for the whole sync, not one per source; no source calls its service.
    await engine.syncAll(db);
    expect(keyringReads()).toBe(1);
    expect(store.calls.map((call) => call.name)).not.toContain('http_request');
    const health = await healthOf();
    for (const id of ['slack', 'outlook']) {
      expect(health[id]?.lastFailure).toMatchObject({
        kind: 'keyring',
        code: 'keyring.locked',
        raw: LOCKED,
      });
    }
    expect(health.jira).toBeUndefined();

    // The polls that follow leave the keyring alone.
    await engine.syncAll(db);
    await engine.syncAll(db);
    expect(keyringReads()).toBe(1);
    expect(engine.keyringIsPaused()).toBe(true);

    // The user asks: one more prompt, now answered; the sources sync again. This keyring holds no
    // sign-in for them, which each now says in place of the lock.
    locked = false;
    await engine.syncAll(db, { userAsked: true });
    expect(engine.keyringIsPaused()).toBe(false);
    const { currentFailure } = await import('../store/health');
    const after = await healthOf();
    for (const id of ['slack', 'outlook']) {
      expect(currentFailure(after[id])).toMatchObject({ kind: 'sign_in', code: 'not_connected' });
    }
  });
});
