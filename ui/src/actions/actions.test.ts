// The shell's actions against a fake store: the Triage sync that never fails, reply with and
// without marking done (and kept when nothing can go out), drafts, a status whose read-back fails,
// tear-down during the start-up sync, preference writes that race a load or each other, and the
// poll claimed from the host before any sync.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { testConnector } from '../test-support/connectors';
import { fakeStore, type FakeStoreOptions } from '../test-support/fakeStore';
import { mentionRecord } from '../test-support/rows';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The registry and the store handle live in module state: each test loads the page anew.
let shell: import('./shellState').Shell;
let registry: typeof import('../connectors/registry');
let log: ReturnType<typeof vi.spyOn>;
async function page(options: FakeStoreOptions = {}) {
  const store = fakeStore(options);
  vi.resetModules();
  registry = await import('../connectors/registry');
  shell = (await import('./index')).createShell();
  return store;
}
beforeEach(() => {
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  shell.actions.stop();
  log.mockRestore();
});

const mention = (id: string, connectorId = 'chat'): Mention =>
  mentionRecord(id, { connectorId, source: connectorId });

describe('the Triage sync', () => {
  it('syncs, then reads both lists back into the shell', async () => {
    await page();
    registry.registerConnector(testConnector('chat', { mentions: async () => [mention('m1')] }));
    await shell.actions.syncAndReload();
    expect(shell.store.get().mentions.map((m) => m.id)).toEqual(['m1']);
    expect(shell.store.get().syncsRunning).toBe(0);
    expect(log).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'the store cannot be opened', failing: 'plugin:sql|load', error: 'unable to open' },
    {
      name: 'the reload fails',
      failing: 'plugin:sql|select',
      query: statements.listMentions,
      error: 'disk image is malformed',
    },
  ])('never fails: $name', async ({ failing, query, error }) => {
    await page({
      answer: (name, args) =>
        name === failing && (query === undefined || args.query === query)
          ? Promise.reject(error)
          : undefined,
    });
    registry.registerConnector(testConnector('chat', { mentions: async () => [mention('m1')] }));
    await expect(shell.actions.syncAndReload()).resolves.toBeUndefined();
    expect(log.mock.calls).toEqual([['Sync failed:', error]]);
    expect(shell.store.get().mentions).toEqual([]);
  });
});

describe('reply', () => {
  const sent: [string, string][] = [];
  beforeEach(() => {
    sent.length = 0;
  });
  const replying = testConnector('chat', {
    name: 'Chat',
    sendReply: async (m, text) => {
      sent.push([m.id, text]);
    },
  });

  it.each([
    { name: 'no such mention', id: 'gone', error: 'No mention "gone"' },
    { name: 'a connector not registered', id: 'm-ghost', error: 'No connector "ghost"' },
    { name: 'a connector that cannot reply', id: 'm-mute', error: 'Mute cannot reply' },
  ])('alone rejects for $name and sends nothing', async ({ id, error }) => {
    const store = await page({
      mentions: [mention('m-ghost', 'ghost'), mention('m-mute', 'mute')],
    });
    registry.registerConnector(replying);
    registry.registerConnector(testConnector('mute', { name: 'Mute' }));
    await expect(shell.actions.reply(id, 'On it')).rejects.toEqual(new Error(error));
    expect(sent).toEqual([]);
    expect([...store.mentions.values()].map((m) => m.status)).toEqual(['new', 'new']);
  });

  it('alone goes through the connector and leaves the status; then-done marks it done', async () => {
    const store = await page({ mentions: [mention('m1')] });
    registry.registerConnector(replying);
    await shell.actions.reply('m1', 'On it');
    expect(store.mentions.get('m1')?.status).toBe('new');
    await shell.actions.replyAndMarkDone(mention('m1'), 'Done');
    expect(sent).toEqual([
      ['m1', 'On it'],
      ['m1', 'Done'],
    ]);
    expect(store.mentions.get('m1')?.status).toBe('done');
    expect(shell.store.get().mentions.map((m) => m.status)).toEqual(['done']);
  });

  it.each([
    {
      name: 'is not registered any more',
      connectorId: 'ghost',
      code: 'not_connected',
      error:
        'The source of this item is no longer available in Pellora, so nothing was sent. Your reply is kept.',
    },
    {
      name: 'cannot reply',
      connectorId: 'mute',
      code: 'no_reply_target',
      error: 'Pellora cannot reply to Mute items, so nothing was sent. Your reply is kept.',
    },
  ])(
    'then-done when the source $name sends nothing, keeps status and draft, and says why',
    async ({ connectorId, code, error }) => {
      const store = await page({
        mentions: [mentionRecord('m1', { connectorId, source: connectorId, draftReply: 'Typed' })],
      });
      registry.registerConnector(testConnector('mute', { name: 'Mute' }));
      const failure = shell.actions.replyAndMarkDone(store.mentions.get('m1')!, 'Typed');
      await expect(failure).rejects.toMatchObject({ name: 'ConnectorError', code, message: error });
      expect(store.mentions.get('m1')).toMatchObject({ status: 'new', draftReply: 'Typed' });
      expect(sent).toEqual([]);
    },
  );

  it('a sign-in without the scope a reply needs keeps the reply, says so once on the source until a new sign-in, then sends', async () => {
    const store = await page({
      mentions: [mentionRecord('m1', { connectorId: 'chat', draftReply: 'Typed' })],
      connections: [
        {
          connectorId: 'chat',
          provider: 'chat',
          connectedAs: 'me',
          status: 'connected',
          connectedAt: '2024-05-01T08:00:00.000Z',
        },
      ],
    });
    // Loaded after the page, so the action's instanceof sees the same class.
    const { ConnectorError } = await import('../connectors/errors');
    const { healthLine } = await import('../errors/healthLine');
    const sentence = 'Connect Chat again to reply; the earlier sign-in does not allow it.';
    let granted = false;
    registry.registerConnector({
      ...testConnector('chat', {
        name: 'Chat',
        sendReply: async (m, text) => {
          if (!granted) throw new ConnectorError('missing_scope', sentence, 'write:chat');
          sent.push([m.id, text]);
        },
      }),
      connect: async () => {
        granted = true;
        return { connectorId: 'chat', connectedAs: 'me' };
      },
    });
    const health = () => shell.store.get().health.find((h) => h.connectorId === 'chat');
    const at = (time: string) => vi.setSystemTime(new Date(time));
    vi.useFakeTimers({ now: new Date('2024-05-02T10:00:00.000Z'), toFake: ['Date'] });
    try {
      await expect(
        shell.actions.replyAndMarkDone(store.mentions.get('m1')!, 'Typed'),
      ).rejects.toMatchObject({ code: 'missing_scope', message: sentence });
      expect(store.mentions.get('m1')).toMatchObject({ status: 'new', draftReply: 'Typed' });
      const noted = {
        at: '2024-05-02T10:00:00.000Z',
        kind: 'sign_in',
        code: 'missing_scope',
        text: sentence,
        raw: 'write:chat',
      };
      expect(health()?.lastFailure).toEqual(noted);

      // Another try, then a sync that works: still the one note, and still standing.
      at('2024-05-02T10:01:00.000Z');
      await expect(shell.actions.replyAndMarkDone(mention('m1'), 'Typed')).rejects.toThrow(
        sentence,
      );
      await shell.actions.syncAndReload();
      expect(health()).toMatchObject({
        lastSuccessAt: '2024-05-02T10:01:00.000Z',
        lastFailure: noted,
      });
      expect(healthLine(health(), 'Chat')).toMatchObject({
        text: 'New sign-in needed',
        action: 'reconnect',
        detail: sentence,
      });

      await shell.actions.reconnect('chat');
      expect(health()?.lastFailure).toBeUndefined();
      await shell.actions.replyAndMarkDone(mention('m1'), 'Typed');
      expect(sent).toEqual([['m1', 'Typed']]);
      expect(store.mentions.get('m1')?.status).toBe('done');
    } finally {
      vi.useRealTimers();
    }
  });

  it('then-done clears the sent draft; a done that cannot be stored says the reply went out', async () => {
    const store = await page({
      mentions: [mentionRecord('m1', { connectorId: 'chat', draftReply: 'Done' })],
      answer: (_, args) =>
        args.query === statements.markMentionReplied && sent.length > 1
          ? Promise.reject('database or disk is full')
          : undefined,
    });
    registry.registerConnector(replying);
    await shell.actions.replyAndMarkDone(mention('m1'), 'Done');
    expect(store.mentions.get('m1')?.status).toBe('done');
    expect(store.mentions.get('m1')).not.toHaveProperty('draftReply');

    store.mentions.set('m1', mentionRecord('m1', { connectorId: 'chat' }));
    const failure = shell.actions.replyAndMarkDone(mention('m1'), 'Again');
    await expect(failure).rejects.toMatchObject({
      name: 'ReplyNotMarkedDone',
      message: 'Your reply was sent, but Pellora could not mark this item done.',
      storeFailure: 'database or disk is full',
    });
    expect(sent.at(-1)).toEqual(['m1', 'Again']);
    expect(store.mentions.get('m1')?.status).toBe('new');
  });
});

it('a status whose read-back fails is stored, and the failure only logged', async () => {
  const store = await page({
    mentions: [mention('m1')],
    answer: (_, args) =>
      args.query === statements.listMentions ? Promise.reject('database is locked') : undefined,
  });
  await expect(shell.actions.setStatus('m1', 'snoozed')).resolves.toBeUndefined();
  expect(store.mentions.get('m1')?.status).toBe('snoozed');
  expect(log.mock.calls).toEqual([['Failed to reload the mentions:', 'database is locked']]);
});

it('a start-up sync still running when the shell stops hands its lists to no one', async () => {
  await page({ mentions: [mention('m1')] });
  let release: () => void = () => undefined;
  registry.registerConnector(
    testConnector('chat', {
      mentions: () => new Promise((resolve) => (release = () => resolve([mention('m2')]))),
    }),
  );
  const started = shell.actions.start();
  await vi.waitFor(() => expect(shell.store.get().syncsRunning).toBe(1));
  expect(shell.store.get().mentions.map((m) => m.id)).toEqual(['m1']);
  shell.actions.stop();
  release();
  await started;
  expect(shell.store.get().mentions.map((m) => m.id)).toEqual(['m1']);
});

describe('the poll claim', () => {
  // The host's answer to poll_claim waits until the test grants it.
  async function claimedPage() {
    let grant: () => void = () => undefined;
    const store = await page({
      mentions: [mention('m1')],
      answer: (name) =>
        name === 'poll_claim' ? new Promise((resolve) => (grant = () => resolve({}))) : undefined,
    });
    const synced = vi.fn(async () => [mention('m2')]);
    registry.registerConnector(testConnector('chat', { mentions: synced }));
    const asked = () => store.calls.filter((c) => c.name === 'poll_claim').length;
    return { grant: () => grant(), synced, asked };
  }

  it('start paints the stored lists at once and syncs only once the poll is claimed', async () => {
    const { grant, synced, asked } = await claimedPage();
    const started = shell.actions.start();
    await vi.waitFor(() => expect(asked()).toBe(1));
    expect(shell.store.get()).toMatchObject({ loading: false, mentions: [mention('m1')] });
    expect(synced).not.toHaveBeenCalled();
    grant();
    await started;
    expect(synced).toHaveBeenCalledOnce();
    expect(
      shell.store
        .get()
        .mentions.map((m) => m.id)
        .sort(),
    ).toEqual(['m1', 'm2']);
  });

  it('a sync the user asks for waits for the same claim', async () => {
    const { grant, synced, asked } = await claimedPage();
    const started = shell.actions.start(undefined, { syncAtStart: false });
    const sync = shell.actions.syncAndReload();
    await vi.waitFor(() => expect(shell.store.get().loading).toBe(false));
    expect(synced).not.toHaveBeenCalled();
    grant();
    await Promise.all([started, sync]);
    // Only the user's sync ran: this start was told not to sync.
    expect(synced).toHaveBeenCalledOnce();
    expect(asked()).toBe(1);
  });

  it('a claim that fails is logged and taken as granted', async () => {
    await page({
      answer: (name) => (name === 'poll_claim' ? Promise.reject('no such command') : undefined),
    });
    const synced = vi.fn(async () => [mention('m2')]);
    registry.registerConnector(testConnector('chat', { mentions: synced }));
    await shell.actions.start();
    expect(synced).toHaveBeenCalledOnce();
    expect(log.mock.calls).toEqual([['Failed to claim the poll:', 'no such command']]);
  });
});

describe('saveDraft', () => {
  it('stores the typed text as the draft and updates the shell’s copy; an empty text clears it', async () => {
    const store = await page({ mentions: [mention('m1'), mention('m2')] });
    await shell.actions.reload();
    await shell.actions.saveDraft('m1', 'Half a thought');
    expect(store.mentions.get('m1')).toMatchObject({ status: 'new', draftReply: 'Half a thought' });
    expect(shell.store.get().mentions.find((m) => m.id === 'm1')?.draftReply).toBe(
      'Half a thought',
    );
    await shell.actions.saveDraft('m1', '');
    expect(store.mentions.get('m1')).not.toHaveProperty('draftReply');
    expect(shell.store.get().mentions.find((m) => m.id === 'm1')).not.toHaveProperty('draftReply');
  });

  it('a draft the store refuses reaches the caller and leaves the shell’s copy', async () => {
    await page({
      mentions: [mention('m1')],
      answer: (_, args) =>
        args.query === statements.saveDraftReply ? Promise.reject('database is locked') : undefined,
    });
    await shell.actions.reload();
    await expect(shell.actions.saveDraft('m1', 'Text')).rejects.toBe('database is locked');
    expect(shell.store.get().mentions[0]).not.toHaveProperty('draftReply');
    expect(log.mock.calls).toEqual([['Failed to keep the draft of m1:', 'database is locked']]);
  });
});

describe('draftReply', () => {
  // The host's answer to draft_request: the reply as one streamed chunk in the OpenAI shape (see
  // drafting/draft.test.ts for its source), or a refusal with the OpenAI error object.
  const chunk = (content: string) =>
    `data: ${JSON.stringify({ object: 'chat.completion.chunk', choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n\ndata: [DONE]\n\n`;
  async function draftingPage(preferences: Record<string, string>, status = 200) {
    const store = await page({
      mentions: [mention('m1'), mentionRecord('m2', { status: 'snoozed' })],
      preferences,
      answer: (name, args) => {
        if (name !== 'draft_request') return undefined;
        const detail = { requestId: args['requestId'], text: chunk(' Will do. ') };
        if (status === 200)
          window.dispatchEvent(new CustomEvent('pellora:draft-piece', { detail }));
        const body =
          status === 200
            ? ''
            : JSON.stringify({
                error: {
                  message: 'Incorrect API key provided',
                  type: 'invalid_request_error',
                  param: null,
                  code: 'invalid_api_key',
                },
              });
        return { status, headers: {}, body };
      },
    });
    await shell.actions.start(undefined, { syncAtStart: false });
    return store;
  }
  const on = { draftingEnabled: 'true' };

  it('streams the reply, keeps it as the draft and marks a new mention as having one waiting', async () => {
    const store = await draftingPage(on);
    const seen: string[] = [];
    await expect(shell.actions.draftReply('m1', 'Brief', (t) => seen.push(t))).resolves.toBe(
      'Will do.',
    );
    expect(seen).toEqual([' Will do. ']);
    const request = store.calls.find((c) => c.name === 'draft_request')?.args;
    // The sandbox flavour's model, as no other was chosen.
    expect(request).toMatchObject({
      baseUrl: 'http://127.0.0.1:17705/v1',
      model: 'pellora-sandbox-model',
    });
    for (const m of [
      store.mentions.get('m1'),
      shell.store.get().mentions.find((x) => x.id === 'm1'),
    ]) {
      expect(m).toMatchObject({ draftReply: 'Will do.', status: 'draft_ready' });
    }
    // A snoozed mention keeps the user's decision.
    await shell.actions.draftReply('m2', 'Formal', () => undefined);
    expect(store.mentions.get('m2')).toMatchObject({ draftReply: 'Will do.', status: 'snoozed' });
  });

  it.each([
    { name: 'drafting off', preferences: {}, line: 'Reply drafting is off' },
    {
      name: 'no model named',
      preferences: { ...on, draftingModel: '' },
      line: 'Enter the name of your model',
    },
    { name: 'a refused key', preferences: on, status: 401, line: 'did not accept the API key' },
  ])('$name: fails in words and stores nothing', async ({ preferences, status, line }) => {
    const store = await draftingPage(preferences, status);
    const failure = shell.actions.draftReply('m1', 'Brief', () => undefined);
    await expect(failure).rejects.toThrow(line);
    expect(store.mentions.get('m1')).toMatchObject({ status: 'new' });
    expect(store.mentions.get('m1')).not.toHaveProperty('draftReply');
    // Only a request that went out reaches the host.
    expect(store.calls.some((c) => c.name === 'draft_request')).toBe(status !== undefined);
  });
});

describe('preferences', () => {
  it('a change made while the stored ones are on their way keeps the user’s value', async () => {
    let arrive: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (arrive = resolve));
    await page({
      answer: (_, args) =>
        args.query === statements.loadPreferences
          ? held.then(() => [
              { key: 'digestCadence', value: 'once_daily' },
              { key: 'quietHoursStart', value: '22:30' },
            ])
          : undefined,
    });
    const loading = shell.actions.loadSettings();
    await shell.actions.savePreference('digestCadence', 'realtime');
    arrive();
    await loading;
    expect(shell.store.get().preferences).toMatchObject({
      digestCadence: 'realtime',
      quietHoursStart: '22:30',
    });
  });

  it('a failed write goes back to what is stored, unless the value was changed again since', async () => {
    const refusals: ((reason: string) => void)[] = [];
    await page({
      answer: (_, args) =>
        args.query === statements.savePreference &&
        args.values instanceof Array &&
        args.values[1] !== '23:00'
          ? new Promise((_, reject) => refusals.push(reject))
          : undefined,
    });
    const first = shell.actions.savePreference('quietHoursStart', '22:00');
    await vi.waitFor(() => expect(refusals).toHaveLength(1));
    const second = shell.actions.savePreference('quietHoursStart', '23:00');
    await second;
    refusals[0]?.('disk I/O error');
    await expect(first).rejects.toBe('disk I/O error');
    expect(shell.store.get().preferences.quietHoursStart).toBe('23:00');

    const third = shell.actions.savePreference('quietHoursEnd', '06:00');
    await vi.waitFor(() => expect(refusals).toHaveLength(2));
    refusals[1]?.('disk I/O error');
    await expect(third).rejects.toBe('disk I/O error');
    expect(shell.store.get().preferences.quietHoursEnd).toBe('08:00');
  });

  it('null removes the stored value, so the build’s default applies again', async () => {
    const store = await page({ preferences: { draftingBaseUrl: 'http://10.0.0.5:8080/v1' } });
    await shell.actions.loadSettings();
    await shell.actions.savePreference('draftingBaseUrl', null);
    expect(store.preferences.get('draftingBaseUrl')).toBeUndefined();
    expect(shell.store.get().preferences.draftingBaseUrl).toBeNull();
  });
});
