// Slack synced from the shell as the page and the background context run it: Triage's sync beside
// the poll, and a wait Slack asked for honoured by every context that starts after it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import { fakeStore } from '../test-support/fakeStore';
import type { Call } from '../test-support/fakeBridge';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const searchPage = {
  ok: true,
  messages: { total: 0, paging: { count: 100, total: 0, page: 1, pages: 1 }, matches: [] },
};
const renewal = {
  ok: true,
  token_type: 'user',
  access_token: 'xoxp-new',
  refresh_token: 'xoxe-new',
  expires_in: 43_200,
};
const ok = (body: unknown): HttpAnswer => ({ status: 200, headers: {}, body });
const method = (url: unknown) => new URL(String(url)).pathname.split('/').pop() ?? '';

// A store with Slack connected, its token record in the keyring (as the host keeps it, rewritten
// by a renewal), and Slack's Web API answered by method name.
function slackApp(answer: (method: string) => HttpAnswer, expiresAt = '2099-01-01T00:00:00.000Z') {
  let secret = JSON.stringify({
    accessToken: 'xoxp-old',
    userId: 'U0ME',
    refreshToken: 'xoxe-old',
    expiresAt,
  });
  const store = fakeStore({
    connections: [
      {
        connectorId: 'slack',
        provider: 'slack',
        connectedAs: 'Acme',
        status: 'connected',
        connectedAt: '2024-05-01T08:00:00.000Z',
      },
    ],
    answer: (name, args) => {
      if (name === 'keychain_get') return secret;
      if (name === 'keychain_set') {
        secret = String(args.secret);
        return null;
      }
      if (name === 'http_request') return answer(method(args.url));
      return undefined;
    },
  });
  // What went out to Slack, and each token record written.
  const log = () =>
    store.calls.flatMap((call: Call) =>
      call.name === 'http_request'
        ? [method(call.args.url)]
        : call.name === 'keychain_set'
          ? ['stored']
          : [],
    );
  return { log };
}

// A context as the host starts one: every module loaded anew, so nothing is held in memory and
// only the store and the keyring carry over.
async function startContext() {
  vi.resetModules();
  const connectors = await import('../connectors');
  connectors.registerConnector(connectors.slackConnector);
  const { createShell } = await import('../actions');
  const shell = createShell();
  const db = await (await import('../store/database')).getDatabase();
  const health = async () => (await import('../store/health')).listSyncHealth(db);
  return { actions: shell.actions, health };
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('a source synced from several places', () => {
  it('Triage’s sync and the poll overlapping near the token’s expiry renew it once and read once', async () => {
    const app = slackApp(
      (method) => ok(method === 'oauth.v2.access' ? renewal : searchPage),
      new Date(Date.now() + 30_000).toISOString(),
    );
    const { actions, health } = await startContext();
    await Promise.all([actions.syncAndReload(), actions.poll()]);
    expect(app.log()).toEqual(['oauth.v2.access', 'stored', 'search.messages']);
    expect((await health())[0]?.lastFailure).toBeUndefined();
  });

  it('a wait Slack asked for holds every later context back until it passes, and Try again says so', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-01T09:00:00.000Z'), toFake: ['Date'] });
    let limited = true;
    const app = slackApp((method) =>
      limited
        ? { status: 429, headers: { 'retry-after': '3600' }, body: null }
        : ok(method === 'search.messages' ? searchPage : renewal),
    );
    const first = await startContext();
    await first.actions.syncAndReload();
    expect(app.log()).toEqual(['search.messages']);
    const waiting = await first.health();
    expect(waiting[0]?.lastFailure).toMatchObject({
      kind: 'waiting',
      retryAt: '2024-05-01T10:00:00.000Z',
    });

    // The window hidden and shown again, three times: each new context reads the wait stored.
    for (let cycle = 0; cycle < 3; cycle += 1) {
      const next = await startContext();
      await next.actions.syncAndReload();
      await next.actions.poll();
      await expect(next.actions.tryAgain('slack')).rejects.toMatchObject({
        code: 'rate_limited',
        message: expect.stringMatching(
          /^Slack asked for fewer requests; Pellora tries again after/,
        ),
      });
      expect(await next.health()).toEqual(waiting);
    }
    expect(app.log()).toEqual(['search.messages']);

    vi.setSystemTime(new Date('2024-05-01T10:00:01.000Z'));
    limited = false;
    const later = await startContext();
    await later.actions.tryAgain('slack');
    expect(app.log()).toEqual(['search.messages', 'search.messages']);
    expect(await later.health()).toEqual([
      expect.objectContaining({ lastSuccessAt: '2024-05-01T10:00:01.000Z' }),
    ]);
  });
});
