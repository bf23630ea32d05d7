// The host's request to hand the poll over, answered by the shell's own actions against a fake store: after what is in flight, and never during a sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import type { Connector } from '../connectors/types';
import { testConnector } from '../test-support/connectors';
import { fakeStore, type FakeStoreOptions } from '../test-support/fakeStore';
import { mentionRecord } from '../test-support/rows';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const mention = (id: string): Mention => mentionRecord(id, { connectorId: 'chat', source: 'chat' });

// One piece of work the test holds in flight until it lets it go.
function held<T>(value: T) {
  let letGo: () => void = () => undefined;
  let reached = false;
  const wait = () =>
    new Promise<T>((resolve) => {
      reached = true;
      letGo = () => resolve(value);
    });
  return { wait, letGo: () => letGo(), reached: () => reached };
}

let shell: import('../actions/shellStore').Shell;
let registry: typeof import('../connectors/registry');
let calls: ReturnType<typeof fakeStore>['calls'];
async function page(options: FakeStoreOptions = {}) {
  calls = fakeStore({ mentions: [mention('m1')], ...options }).calls;
  vi.resetModules();
  registry = await import('../connectors/registry');
  shell = (await import('../actions/shell')).createShell();
  (await import('./handover')).installHandover(shell.actions);
}
const answers = () => calls.filter((c) => c.name === 'poll_handover').map((c) => c.args);
const release = () => window.__PELLORA_RELEASE__?.();
// Every promise job the fake store's answers queue has run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  shell.actions.stop();
  delete window.__PELLORA_RELEASE__;
  vi.restoreAllMocks();
});

describe('the hand-over', () => {
  it.each([
    { name: 'the start-up sync', begin: () => void shell.actions.start(), via: 'sync' },
    { name: 'a poll', begin: () => void shell.actions.poll(), via: 'sync' },
    { name: "the user's sync", begin: () => void shell.actions.syncAndReload(), via: 'sync' },
    {
      name: 'a reply',
      begin: () => void shell.actions.replyAndMarkDone(mention('m1'), 'On it'),
      via: 'reply',
    },
    { name: 'a status write', begin: () => void shell.actions.setStatus('m1', 'done'), via: 'sql' },
    { name: 'a draft write', begin: () => void shell.actions.saveDraft('m1', 'Half'), via: 'sql' },
  ])('waits for $name in flight, then answers true', async ({ begin, via }) => {
    const work = held<Mention[]>([]);
    const writes = [statements.updateMentionStatus, statements.saveDraftReply];
    await page({
      answer: (_, args) =>
        via === 'sql' && writes.includes(String(args.query))
          ? work.wait().then(() => [1, 0])
          : undefined,
    });
    registry.registerConnector(
      testConnector('chat', {
        mentions: via === 'sync' ? work.wait : async () => [],
        sendReply:
          via === 'reply' ? () => work.wait().then(() => undefined) : async () => undefined,
      }),
    );
    begin();
    await vi.waitFor(() => expect(work.reached()).toBe(true));
    release();
    await settle();
    expect(answers()).toEqual([]);
    work.letGo();
    await vi.waitFor(() => expect(answers()).toEqual([{ handedOver: true }]));
  });

  it('answers true at once when nothing is in flight, to each request', async () => {
    await page();
    await shell.actions.start(undefined, { syncAtStart: false });
    release();
    release();
    await vi.waitFor(() => expect(answers()).toHaveLength(2));
    expect(answers()).toEqual([{ handedOver: true }, { handedOver: true }]);
  });

  it('answers false at once while a sign-in is in flight, and true once it is done', async () => {
    const signIn = held({ connectorId: 'chat', connectedAs: 'Ada' });
    const sync = held<Mention[]>([]);
    await page();
    const chat: Connector = {
      ...testConnector('chat', { mentions: sync.wait }),
      connect: signIn.wait,
    };
    registry.registerConnector(chat);
    const connecting = shell.actions.connect('chat');
    const syncing = shell.actions.syncAndReload();
    await vi.waitFor(() => expect(signIn.reached() && sync.reached()).toBe(true));
    release();
    // Without waiting for the sync: the answer cannot change while the user signs in.
    await vi.waitFor(() => expect(answers()).toEqual([{ handedOver: false }]));
    signIn.letGo();
    sync.letGo();
    await Promise.all([connecting, syncing]);
    release();
    await vi.waitFor(() => expect(answers()).toHaveLength(2));
    expect(answers()[1]).toEqual({ handedOver: true });
  });

  it('answers false when a sign-in began while it waited', async () => {
    const sync = held<Mention[]>([]);
    const signIn = held({ connectorId: 'chat', connectedAs: 'Ada' });
    await page();
    registry.registerConnector({
      ...testConnector('chat', { mentions: sync.wait }),
      connect: signIn.wait,
    });
    void shell.actions.syncAndReload();
    await vi.waitFor(() => expect(sync.reached()).toBe(true));
    release();
    const connecting = shell.actions.connect('chat');
    await vi.waitFor(() => expect(signIn.reached()).toBe(true));
    sync.letGo();
    await vi.waitFor(() => expect(answers()).toEqual([{ handedOver: false }]));
    signIn.letGo();
    await connecting;
  });
});
