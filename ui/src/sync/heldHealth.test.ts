// The health the shell shows told from what each sync did: a store that refused the items and the
// health row, a connected source whose sign-in is gone from the keyring, a list cut by its bound.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Connector, Fetched } from '../connectors';
import statements from '../store/statements.json';
import type { Connection, Mention } from '../store/types';
import { testConnector } from '../test-support/connectors';
import { fakeStore, type FakeStoreOptions } from '../test-support/fakeStore';
import { mentionRecord } from '../test-support/rows';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The registry, the store handle and the held health live in module state: each test loads the
// page anew.
let shell: import('../actions/shellState').Shell;
let connectors: typeof import('../connectors');
let healthLine: typeof import('../errors/healthLine').healthLine;
async function page(options: FakeStoreOptions) {
  const store = fakeStore(options);
  vi.resetModules();
  connectors = await import('../connectors');
  ({ healthLine } = await import('../errors/healthLine'));
  shell = (await import('../actions')).createShell();
  return store;
}
let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  shell.actions.stop();
  vi.restoreAllMocks();
});

const connected = (connectorId: string): Connection => ({
  connectorId,
  provider: connectorId,
  connectedAs: 'Ada',
  status: 'connected',
  connectedAt: '2024-05-01T08:00:00.000Z',
});

const mention = (id: string): Mention => mentionRecord(id, { connectorId: 'chat', source: 'chat' });

// The line the row and the card show for a source, from the shell's own health.
const shownFor = (id: string, name = id) =>
  healthLine(
    shell.store.get().health.find((h) => h.connectorId === id),
    name,
  );

const FULL = 'database or disk is full';

describe('the health the shell shows', () => {
  it('says the disk is full when the store refused the items and the health row alike', async () => {
    let full = false;
    const writes = [
      statements.syncMentions,
      statements.noteSyncSuccess,
      statements.noteSyncFailure,
    ];
    await page({
      connections: [connected('chat')],
      answer: (_name, args) =>
        full && writes.includes(String(args.query)) ? Promise.reject(FULL) : undefined,
    });
    const arrivals = Array.from({ length: 150 }, (_, i) => mention(`chat-${String(i)}`));
    connectors.registerConnector(testConnector('chat', { mentions: async () => arrivals }));
    await shell.actions.syncAndReload();
    expect(shownFor('chat').text).toBe('Synced just now');

    full = true;
    await shell.actions.syncAndReload();
    const line = shownFor('chat');
    expect(line).toMatchObject({ text: 'Sync not saved', tone: 'problem' });
    expect(line.detail).toContain(
      'The disk is full, so Pellora could not save; free some space and try again',
    );
    expect(line.detail).not.toContain(FULL);
    expect(log).toHaveBeenCalledWith('Failed to keep the sync health:', FULL);

    // The store takes writes again: the next sync's row says it worked.
    full = false;
    await shell.actions.syncAndReload();
    expect(shownFor('chat').text).toBe('Synced just now');
  });

  it('says a connected source whose keyring entry is gone is not signed in, asking nothing of it', async () => {
    const store = await page({ connections: [connected('slack')] });
    connectors.registerBuiltInConnectors();
    await shell.actions.syncAndReload();
    expect(store.calls.map((call) => call.name)).not.toContain('http_request');
    expect(shownFor('slack', 'Slack')).toMatchObject({
      text: 'Not signed in',
      tone: 'problem',
      action: 'reconnect',
    });
    expect(shownFor('slack', 'Slack').detail).toContain(
      'No Slack sign-in is saved in the keyring; connect Slack again',
    );
  });

  it('notes a list cut by its bound, with the count the answer carried, until a sync reads all', async () => {
    await page({ connections: [connected('chat')] });
    let fetched: Fetched<unknown> = {
      items: [{ mention: mention('chat-1'), replyTarget: undefined }],
      partsFailed: [],
      cut: { read: 500, total: 646 },
    };
    const chat: Connector = { ...testConnector('chat'), fetchParts: async () => fetched };
    connectors.registerConnector(chat);

    await shell.actions.syncAndReload();
    expect(shownFor('chat')).toMatchObject({
      text: 'Synced just now · 500 newest of 646',
      tone: 'ok',
      detail: 'Pellora read the 500 newest of 646; 146 were left unread',
    });

    fetched = { items: fetched.items, partsFailed: [], cut: { read: 500 } };
    await shell.actions.syncAndReload();
    expect(shownFor('chat').text).toBe('Synced just now · the newest 500');

    fetched = { items: fetched.items, partsFailed: [] };
    await shell.actions.syncAndReload();
    expect(shownFor('chat')).toEqual({ text: 'Synced just now', tone: 'ok' });
  });
});
