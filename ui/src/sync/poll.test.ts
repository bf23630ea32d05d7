// One background poll against an in-memory store: what it hands the shell, what it notifies in
// real-time and digest modes (by when each mention was first stored), and what it records, with
// failures contained.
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

// One poll at `now` on a store that may have seen polls before; what it showed and recorded.
async function pollAt(now: string, store: FakeStore): Promise<Run> {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(now));
  const before = new Map(store.preferences);
  const calls = store.calls.length;
  const shown: Mention[][] = [];
  const connections: Connection[][] = [];
  await poll.runPoll({
    setMentions: (list) => shown.push(list),
    setConnections: (list) => connections.push(list),
  });
  const notified = store.calls
    .slice(calls)
    .filter((call) => call.name === 'plugin:notification|notify')
    .map((call) => call.args.options);
  const written = Object.fromEntries(
    [...store.preferences].filter(([key, value]) => before.get(key) !== value),
  );
  return { store, shown, connections, notified, written };
}

const runPollAt = (now: string, options: FakeStoreOptions) =>
  pollAt(now, fakeStore({ connections: [slack], ...options }));

const realtime: Partial<Record<keyof Preferences, string>> = { digestCadence: 'realtime' };
const ids = (list: Mention[] | undefined) => list?.map((m) => m.id);
const one = (m: string) => ({ title: '1 new thing needs you', body: `#${m} · author of ${m}` });
const many = (count: number) => ({
  title: `${count} new things need you`,
  body: "Open Pellora to see what's new.",
});
// A mention the store already holds, first stored at `stored` (the shell's write of a row new to
// the store takes its updatedAt as that time).
const kept = (id: string, stored: string, fields: Partial<Mention> = {}) =>
  mention(id, { updatedAt: stored, ...fields });

describe('runPoll in real-time mode', () => {
  const mark = '2024-05-01T09:00:00.000Z';

  it('announces what its sync stored after the mark, after refreshing the lists', async () => {
    connectors({
      alpha: [
        mention('seen', { createdAt: '2024-05-01T07:00:00.000Z' }),
        mention('arrived', { createdAt: '2024-05-01T09:59:00.000Z' }),
        mention('dismissed', { createdAt: '2024-05-01T06:00:00.000Z' }),
      ],
    });
    const run = await runPollAt('2024-05-01T10:00:00.000Z', {
      preferences: { ...realtime, notifiedThrough: mark },
      mentions: [
        kept('seen', '2024-05-01T08:00:00.000Z', { createdAt: '2024-05-01T07:00:00.000Z' }),
        kept('dismissed', '2024-05-01T08:00:00.000Z', {
          status: 'done',
          createdAt: '2024-05-01T06:00:00.000Z',
        }),
      ],
    });
    expect(run.shown.map(ids)).toEqual([['arrived', 'seen', 'dismissed']]);
    expect(run.connections).toEqual([[slack]]);
    expect(run.notified).toEqual([one('arrived')]);
    // The store's clock at the write: the moment of the poll here.
    expect(run.written).toEqual({ notifiedThrough: '2024-05-01T10:00:00.000Z' });
    expect(log).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'a backlog stored by an earlier sync, long after its source wrote it, as one summary',
      mentions: [
        kept('b1', '2024-05-01T09:30:00.000Z', { createdAt: '2023-01-01T00:00:00.000Z' }),
        kept('b2', '2024-05-01T09:30:00.000Z', { createdAt: '2023-02-01T00:00:00.000Z' }),
        kept('b3', '2024-05-01T09:31:00.000Z', { createdAt: '2023-03-01T00:00:00.000Z' }),
        kept('old', '2024-05-01T08:00:00.000Z'),
      ],
      preferences: { notifiedThrough: mark },
      notified: [many(3)],
      written: { notifiedThrough: '2024-05-01T09:31:00.000Z' },
    },
    {
      name: 'with no mark yet, every new mention once',
      mentions: [kept('a', '2024-04-01T08:00:00.000Z'), kept('b', '2024-05-01T08:00:00.000Z')],
      preferences: {},
      notified: [many(2)],
      written: { notifiedThrough: '2024-05-01T08:00:00.000Z' },
    },
    {
      name: 'a mark that is not a time counts as none',
      mentions: [kept('a', '2024-05-01T08:00:00.000Z')],
      preferences: { notifiedThrough: '' },
      notified: [one('a')],
      written: { notifiedThrough: '2024-05-01T08:00:00.000Z' },
    },
    {
      name: 'nothing stored after the mark: no notification, no write',
      mentions: [kept('seen', '2024-05-01T08:00:00.000Z')],
      preferences: { notifiedThrough: mark },
      notified: [],
      written: {},
    },
    {
      name: 'stored after the mark but no longer new: the mark moves, nothing is shown',
      mentions: [kept('handled', '2024-05-01T09:30:00.000Z', { status: 'done' })],
      preferences: { notifiedThrough: mark },
      notified: [],
      written: { notifiedThrough: '2024-05-01T09:30:00.000Z' },
    },
    {
      name: 'woken from its snooze by this sync: a reminder, though stored long ago',
      mentions: [
        kept('snoozed', '2024-05-01T16:30:00.000Z', { status: 'snoozed' }),
        kept('later', '2024-05-02T09:01:00.000Z', { status: 'snoozed' }),
      ],
      preferences: { notifiedThrough: '2024-05-02T09:02:00.000Z' },
      notified: [one('snoozed')],
      written: {},
      now: '2024-05-02T09:04:00.000Z',
    },
  ])('$name', async ({ mentions, preferences, notified, written, now }) => {
    connectors({ alpha: [] });
    const run = await runPollAt(now ?? '2024-05-01T10:00:00.000Z', {
      preferences: { ...realtime, ...preferences },
      mentions,
    });
    expect(run.notified).toEqual(notified);
    expect(run.written).toEqual(written);
  });

  it('lets a failing connector stop neither the others nor the notification', async () => {
    connectors({
      alpha: 'invalid_auth',
      beta: [mention('b1', { connectorId: 'beta' }), mention('b2', { connectorId: 'beta' })],
    });
    const run = await runPollAt('2024-05-01T10:00:00.000Z', { preferences: realtime });
    expect(run.notified).toEqual([many(2)]);
    expect(log.mock.calls).toEqual([['Sync failed for connector "alpha":', 'invalid_auth']]);
  });

  it('holds back what arrives in quiet hours and announces it once when they end', async () => {
    connectors({ alpha: [mention('arrived')] });
    const store = fakeStore({ connections: [slack], preferences: { ...realtime } });
    const quiet = await pollAt('2024-05-01T22:00:00.000Z', store);
    expect(quiet.shown.map(ids)).toEqual([['arrived']]);
    expect([quiet.notified, quiet.written]).toEqual([[], {}]);
    // Still quiet at 07:59; from 08:00 on, once.
    const polls = [];
    for (const now of [
      '2024-05-02T07:59:00.000Z',
      '2024-05-02T08:04:00.000Z',
      '2024-05-02T08:09:00.000Z',
    ])
      polls.push(await pollAt(now, store));
    expect(polls.map((p) => p.notified)).toEqual([[], [one('arrived')], []]);
    expect(polls[1]?.written).toEqual({ notifiedThrough: '2024-05-01T22:00:00.000Z' });
  });

  it('announces a mention once however many polls deliver it again', async () => {
    connectors({ alpha: [mention('arrived')] });
    const store = fakeStore({ connections: [slack], preferences: { ...realtime } });
    const polls = [];
    for (const now of ['2024-05-01T10:00:00.000Z', '2024-05-01T10:05:00.000Z'])
      polls.push(await pollAt(now, store));
    expect(polls.map((p) => p.notified)).toEqual([[one('arrived')], []]);
    expect(store.mentions.get('arrived')?.status).toBe('new');
  });
});

describe('runPoll in digest mode', () => {
  // Stored before the last digest's mark, exactly at it, after it (one a backlog written long
  // before at its source), and a dismissed one; none is fetched anew.
  const mark = '2024-04-30T16:02:00.000Z';
  const stored = [
    kept('old', '2024-04-30T15:00:00.000Z', { createdAt: '2024-04-30T15:00:00.000Z' }),
    kept('at-mark', mark, { createdAt: '2024-04-30T16:00:00.000Z' }),
    kept('evening', '2024-04-30T17:00:00.000Z', { createdAt: '2024-04-30T17:00:00.000Z' }),
    kept('backlog', '2024-05-01T08:00:00.000Z', { createdAt: '2023-12-01T08:00:00.000Z' }),
    kept('done', '2024-05-01T08:30:00.000Z', {
      status: 'done',
      createdAt: '2024-05-01T08:30:00.000Z',
    }),
  ];

  it.each([
    {
      name: 'the 09:00 slot lists what was stored after the mark and records both',
      now: '2024-05-01T09:05:00.000Z',
      preferences: { lastDigestSentAt: '2024-04-30T16:00:00.000Z', notifiedThrough: mark },
      notified: [many(2)],
      written: {
        lastDigestSentAt: '2024-05-01T09:00:00.000Z',
        notifiedThrough: '2024-05-01T08:30:00.000Z',
      },
    },
    {
      name: 'no slot due before 09:00',
      now: '2024-05-01T08:55:00.000Z',
      preferences: { lastDigestSentAt: '2024-04-30T16:00:00.000Z', notifiedThrough: mark },
      notified: [],
      written: {},
    },
    {
      name: 'a due slot with nothing stored after the mark still records the slot',
      now: '2024-05-01T16:10:00.000Z',
      preferences: {
        lastDigestSentAt: '2024-05-01T09:00:00.000Z',
        notifiedThrough: '2024-05-01T08:30:00.000Z',
      },
      notified: [],
      written: { lastDigestSentAt: '2024-05-01T16:00:00.000Z' },
    },
    {
      name: 'the first digest lists every new mention and records the latest slot passed',
      now: '2024-05-01T17:00:00.000Z',
      preferences: {},
      notified: [many(4)],
      written: {
        lastDigestSentAt: '2024-05-01T16:00:00.000Z',
        notifiedThrough: '2024-05-01T08:30:00.000Z',
      },
    },
    {
      name: 'switched from real time, the next digest holds what was stored since the last notice',
      now: '2024-05-01T09:00:00.000Z',
      preferences: {
        digestCadence: 'once_daily',
        lastDigestSentAt: '2024-04-01T09:00:00.000Z',
        notifiedThrough: '2024-04-30T17:00:00.000Z',
      },
      notified: [one('backlog')],
      written: {
        lastDigestSentAt: '2024-05-01T09:00:00.000Z',
        notifiedThrough: '2024-05-01T08:30:00.000Z',
      },
    },
    {
      name: 'quiet hours hold the digest back and record nothing',
      now: '2024-05-01T09:05:00.000Z',
      preferences: {
        lastDigestSentAt: '2024-04-30T16:00:00.000Z',
        notifiedThrough: mark,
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
    expect(run.shown.map(ids)).toEqual([['done', 'evening', 'at-mark', 'old', 'backlog']]);
    expect(log).not.toHaveBeenCalled();
  });

  it('puts what a poll stores after its slot in the next digest, not in both', async () => {
    // The 09:00 digest is handled at 09:05; an item that comes in with that very poll is in it,
    // and the 16:00 digest does not list it again.
    connectors({ alpha: [mention('arrived')] });
    const store = fakeStore({
      connections: [slack],
      preferences: { lastDigestSentAt: '2024-04-30T16:00:00.000Z', notifiedThrough: mark },
    });
    const polls = [];
    for (const now of ['2024-05-01T09:05:00.000Z', '2024-05-01T16:05:00.000Z'])
      polls.push(await pollAt(now, store));
    expect(polls.map((p) => p.notified)).toEqual([[one('arrived')], []]);
    expect(polls[1]?.written).toEqual({ lastDigestSentAt: '2024-05-01T16:00:00.000Z' });
  });

  it('handles the slot of a zone two hours ahead at its local 09:00', async () => {
    inTimeZone('Etc/GMT-2');
    connectors({ alpha: [] });
    const run = await runPollAt('2024-05-01T07:01:00.000Z', {
      mentions: [kept('one', '2024-04-30T20:00:00.000Z')],
      preferences: {
        lastDigestSentAt: '2024-04-30T14:00:00.000Z',
        notifiedThrough: '2024-04-30T14:00:00.000Z',
      },
    });
    expect(run.notified).toEqual([one('one')]);
    expect(run.written).toEqual({
      lastDigestSentAt: '2024-05-01T07:00:00.000Z',
      notifiedThrough: '2024-04-30T20:00:00.000Z',
    });
  });

  it('records the slot when permission is refused, and shows nothing', async () => {
    connectors({ alpha: [] });
    const run = await runPollAt('2024-05-01T09:05:00.000Z', {
      mentions: stored,
      answer: (name) => (name === 'plugin:notification|request_permission' ? 'denied' : undefined),
    });
    expect(run.notified).toEqual([]);
    expect(run.written).toEqual({
      lastDigestSentAt: '2024-05-01T09:00:00.000Z',
      notifiedThrough: '2024-05-01T08:30:00.000Z',
    });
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
