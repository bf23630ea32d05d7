// One background poll against an in-memory store: what it hands the shell, what it notifies in
// real-time and digest modes, and what it records, with failures contained.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Connection, Mention, Preferences } from '../store/types';
import { inTimeZone } from '../test-support/clock';
import { testConnector } from '../test-support/connectors';
import { fakeStore, type FakeStore, type FakeStoreOptions } from '../test-support/fakeStore';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// Fresh page per test: the registry, the store handle and the permission value are module state.
let poll: typeof import('./poll');
let registry: typeof import('../connectors/registry');
let log: ReturnType<typeof vi.spyOn>;
beforeEach(async () => {
  vi.resetModules();
  poll = await import('./poll');
  registry = await import('../connectors/registry');
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  inTimeZone('UTC');
});
afterEach(() => {
  log.mockRestore();
  vi.useRealTimers();
});

function mention(id: string, fields: Partial<Mention> = {}): Mention {
  return {
    id,
    connectorId: 'alpha',
    source: 'slack',
    author: `author of ${id}`,
    contextTitle: `#${id}`,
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

// Registers connectors that deliver the given mentions, or fail with the given text.
function connectors(deliveries: Record<string, Mention[] | string>): void {
  for (const [id, delivered] of Object.entries(deliveries)) {
    registry.registerConnector(
      testConnector(id, {
        mentions: async () => {
          if (typeof delivered === 'string') throw delivered;
          return delivered;
        },
      }),
    );
  }
}

const slack: Connection = {
  connectorId: 'alpha',
  provider: 'alpha',
  connectedAs: 'Ada',
  status: 'connected',
  connectedAt: '2024-04-01T09:00:00.000Z',
};

interface Run {
  store: FakeStore;
  shown: Mention[][];
  connections: Connection[][];
  notified: unknown[];
  written: Record<string, string>;
}

async function runPollAt(now: string, options: FakeStoreOptions): Promise<Run> {
  vi.useFakeTimers({ now: new Date(now), toFake: ['Date'] });
  const store = fakeStore({ connections: [slack], ...options });
  const before = new Map(store.preferences);
  const shown: Mention[][] = [];
  const connections: Connection[][] = [];
  await poll.runPoll({
    setMentions: (list) => shown.push(list),
    setConnections: (list) => connections.push(list),
  });
  const notified = store.calls
    .filter((call) => call.name === 'plugin:notification|notify')
    .map((call) => call.args.options);
  const written = Object.fromEntries(
    [...store.preferences].filter(([key, value]) => before.get(key) !== value),
  );
  return { store, shown, connections, notified, written };
}

const realtime: Partial<Record<keyof Preferences, string>> = { digestCadence: 'realtime' };
const ids = (list: Mention[] | undefined) => list?.map((m) => m.id);

describe('runPoll in real-time mode', () => {
  it('notifies only what turned "new" during its own sync, after refreshing the lists', async () => {
    connectors({
      alpha: [
        mention('seen', { createdAt: '2024-05-01T07:00:00.000Z' }),
        mention('arrived', { createdAt: '2024-05-01T09:59:00.000Z' }),
        mention('dismissed', { createdAt: '2024-05-01T06:00:00.000Z' }),
      ],
    });
    const run = await runPollAt('2024-05-01T10:00:00.000Z', {
      preferences: realtime,
      mentions: [
        mention('seen', { createdAt: '2024-05-01T07:00:00.000Z' }),
        mention('dismissed', { status: 'done', createdAt: '2024-05-01T06:00:00.000Z' }),
      ],
    });
    expect(run.shown.map(ids)).toEqual([['arrived', 'seen', 'dismissed']]);
    expect(run.connections).toEqual([[slack]]);
    expect(run.notified).toEqual([
      { title: '1 new thing needs you', body: '#arrived · author of arrived' },
    ]);
    expect(run.written).toEqual({});
    expect(log).not.toHaveBeenCalled();
  });

  it('counts a mention woken from its snooze as fresh', async () => {
    connectors({ alpha: [] });
    const run = await runPollAt('2024-05-02T09:04:00.000Z', {
      preferences: realtime,
      mentions: [
        mention('snoozed', { status: 'snoozed', updatedAt: '2024-05-01T16:30:00.000Z' }),
        mention('later', { status: 'snoozed', updatedAt: '2024-05-02T09:01:00.000Z' }),
      ],
    });
    expect(run.notified).toEqual([
      { title: '1 new thing needs you', body: '#snoozed · author of snoozed' },
    ]);
  });

  it('lets a failing connector stop neither the others nor the notification', async () => {
    connectors({
      alpha: 'invalid_auth',
      beta: [mention('b1', { connectorId: 'beta' }), mention('b2', { connectorId: 'beta' })],
    });
    const run = await runPollAt('2024-05-01T10:00:00.000Z', { preferences: realtime });
    expect(run.notified).toEqual([
      { title: '2 new things need you', body: "Open Pellora to see what's new." },
    ]);
    expect(log.mock.calls).toEqual([['Sync failed for connector "alpha":', 'invalid_auth']]);
  });

  it('in quiet hours refreshes the lists and notifies nothing', async () => {
    connectors({ alpha: [mention('arrived')] });
    const run = await runPollAt('2024-05-01T22:00:00.000Z', { preferences: realtime });
    expect(run.shown.map(ids)).toEqual([['arrived']]);
    expect(run.notified).toEqual([]);
    expect(run.written).toEqual({});
  });

  it('notifies nothing when nothing is fresh', async () => {
    connectors({ alpha: [mention('seen')] });
    const run = await runPollAt('2024-05-01T10:00:00.000Z', {
      preferences: realtime,
      mentions: [mention('seen')],
    });
    expect(run.notified).toEqual([]);
    expect(run.written).toEqual({});
  });
});

describe('runPoll in digest mode', () => {
  // Stored: before yesterday's 16:00 slot, exactly at it, after it, today, and a dismissed one;
  // none is fetched anew.
  const stored = [
    mention('old', { createdAt: '2024-04-30T15:00:00.000Z' }),
    mention('at-slot', { createdAt: '2024-04-30T16:00:00.000Z' }),
    mention('evening', { createdAt: '2024-04-30T17:00:00.000Z' }),
    mention('morning', { createdAt: '2024-05-01T08:00:00.000Z' }),
    mention('done', { status: 'done', createdAt: '2024-05-01T08:30:00.000Z' }),
  ];

  it.each([
    {
      name: 'the 09:00 slot lists what came after the last slot and records 09:00',
      now: '2024-05-01T09:05:00.000Z',
      preferences: { lastDigestSentAt: '2024-04-30T16:00:00.000Z' },
      notified: [{ title: '2 new things need you', body: "Open Pellora to see what's new." }],
      written: { lastDigestSentAt: '2024-05-01T09:00:00.000Z' },
    },
    {
      name: 'no slot due before 09:00',
      now: '2024-05-01T08:55:00.000Z',
      preferences: { lastDigestSentAt: '2024-04-30T16:00:00.000Z' },
      notified: [],
      written: {},
    },
    {
      name: 'a due slot with nothing after the cut-off still records the slot',
      now: '2024-05-01T16:10:00.000Z',
      preferences: { lastDigestSentAt: '2024-05-01T09:00:00.000Z' },
      notified: [],
      written: { lastDigestSentAt: '2024-05-01T16:00:00.000Z' },
    },
    {
      name: 'the first digest lists every new mention and records the latest slot passed',
      now: '2024-05-01T17:00:00.000Z',
      preferences: {},
      notified: [{ title: '4 new things need you', body: "Open Pellora to see what's new." }],
      written: { lastDigestSentAt: '2024-05-01T16:00:00.000Z' },
    },
    {
      name: 'switched to once daily, an old cut-off from earlier digests is used unchanged',
      now: '2024-05-01T09:00:00.000Z',
      preferences: { digestCadence: 'once_daily', lastDigestSentAt: '2024-04-01T09:00:00.000Z' },
      notified: [{ title: '4 new things need you', body: "Open Pellora to see what's new." }],
      written: { lastDigestSentAt: '2024-05-01T09:00:00.000Z' },
    },
    {
      name: 'quiet hours hold the digest back and record nothing',
      now: '2024-05-01T09:05:00.000Z',
      preferences: {
        lastDigestSentAt: '2024-04-30T16:00:00.000Z',
        quietHoursStart: '09:00',
        quietHoursEnd: '10:00',
      },
      notified: [],
      written: {},
    },
  ])('$name', async ({ now, preferences, notified, written }) => {
    connectors({ alpha: [] });
    const run = await runPollAt(now, { mentions: stored, preferences });
    expect(run.notified).toEqual(notified);
    expect(run.written).toEqual(written);
    expect(run.shown.map(ids)).toEqual([['done', 'morning', 'evening', 'at-slot', 'old']]);
    expect(log).not.toHaveBeenCalled();
  });

  it('handles the slot of a zone two hours ahead at its local 09:00', async () => {
    inTimeZone('Etc/GMT-2');
    connectors({ alpha: [] });
    const run = await runPollAt('2024-05-01T07:01:00.000Z', {
      mentions: [mention('one', { createdAt: '2024-04-30T20:00:00.000Z' })],
      preferences: { lastDigestSentAt: '2024-04-30T14:00:00.000Z' },
    });
    expect(run.notified).toEqual([
      { title: '1 new thing needs you', body: '#one · author of one' },
    ]);
    expect(run.written).toEqual({ lastDigestSentAt: '2024-05-01T07:00:00.000Z' });
  });

  it('records the slot when permission is refused, and shows nothing', async () => {
    connectors({ alpha: [] });
    const run = await runPollAt('2024-05-01T09:05:00.000Z', {
      mentions: stored,
      answer: (name) => (name === 'plugin:notification|request_permission' ? 'denied' : undefined),
    });
    expect(run.notified).toEqual([]);
    expect(run.written).toEqual({ lastDigestSentAt: '2024-05-01T09:00:00.000Z' });
  });
});

describe('runPoll failures', () => {
  it.each([
    {
      name: 'an unknown cadence',
      options: { preferences: { digestCadence: 'hourly' } },
      error: new Error('Unknown digest cadence "hourly"'),
      shown: 1,
    },
    {
      name: 'a failed permission request',
      options: {
        answer: (name: string) =>
          name === 'plugin:notification|request_permission'
            ? Promise.reject('org.freedesktop.DBus.Error.ServiceUnknown')
            : undefined,
      },
      error: 'org.freedesktop.DBus.Error.ServiceUnknown',
      shown: 1,
    },
    {
      name: 'a store that cannot be read',
      options: {
        answer: (name: string) =>
          name === 'plugin:sql|select' ? Promise.reject('database is locked') : undefined,
      },
      error: 'database is locked',
      shown: 0,
    },
  ])('$name: logged, nothing notified or recorded', async ({ options, error, shown }) => {
    connectors({ alpha: [mention('new-one')] });
    const run = await runPollAt('2024-05-01T09:05:00.000Z', options);
    expect(run.notified).toEqual([]);
    expect(run.written).toEqual({});
    expect(run.shown).toHaveLength(shown);
    expect(log.mock.calls).toEqual([['Background poll failed:', error]]);
  });
});
