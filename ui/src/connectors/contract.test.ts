// What every registered connector shares, run over the registry: its manifest, the built-in order,
// not being connected, an unreadable sign-in, a build without a registration, disconnecting, the
// shape of what its mapper delivers, and the reply target read back from the stored mention.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getDatabase } from '../store/database';
import { listMentions, saveSyncedMentions } from '../store/mentions';
import type { Mention } from '../store/types';
import { fakeStore } from '../test-support/fakeStore';
import { signInHost } from '../test-support/signInHost';
import { sandboxConfig } from './config';
import { ConnectorError } from './errors';
import {
  builtInConnectors,
  jiraConnector,
  listConnectors,
  outlookConnector,
  registerBuiltInConnectors,
  slackConnector,
} from './index';
import type { Connector } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

registerBuiltInConnectors();

const NOW = Date.parse('2024-05-01T09:00:00.000Z');
const later = '2999-01-01T00:00:00.000Z';
const cloud = 'cloud-1';

// Per source: what the views show of it, a stored sign-in, and the provider's answers for a sync
// that brings one item and for a reply to it. A source without an entry fails the suite.
interface Fixture {
  displayName: string;
  legend: string;
  port: number;
  stored: { accessToken: string; [field: string]: string };
  answer(name: string, url: string): unknown;
}

const fixtures: Record<string, Fixture> = {
  slack: {
    displayName: 'Slack',
    legend: 'Slack',
    port: 17652,
    stored: { accessToken: 'xoxp-1', userId: 'U0ME' },
    // Whole answers, as Slack sends them: a match names its thread only in its permalink.
    answer: (name, url) =>
      name !== 'http_request'
        ? null
        : {
            status: 200,
            headers: {},
            body: url.includes('/search.messages')
              ? {
                  ok: true,
                  messages: {
                    matches: [
                      {
                        ts: '1714550400.123456',
                        text: 'Can you check, <@U0ME>?',
                        username: 'dana',
                        channel: { id: 'C024BE91L', name: 'release' },
                        permalink:
                          'https://acme.slack.com/archives/C024BE91L/p1714550400123456?thread_ts=1714550000.000100&cid=C024BE91L',
                      },
                      {
                        ts: '1714550500.000001',
                        text: 'And this one',
                        user: 'U0DANA',
                        channel: { id: 'C024BE91L', name: 'release' },
                        permalink: 'https://acme.slack.com/archives/C024BE91L/p1714550500000001',
                      },
                    ],
                    paging: { count: 100, total: 2, page: 1, pages: 1 },
                  },
                }
              : { ok: true },
          },
  },
  outlook: {
    displayName: 'Outlook',
    legend: 'Outlook',
    port: 17653,
    stored: { accessToken: 'at-1', expiresAt: later, accountEmail: 'ada@example.com' },
    // Whole answers: Graph accepts a reply with 202 and no body.
    answer: (name, url) =>
      name !== 'http_request'
        ? null
        : url.endsWith('/reply')
          ? { status: 202, headers: {}, body: null }
          : {
              status: 200,
              headers: {},
              body: {
                value: [
                  {
                    id: 'AAMkAD/x+y=',
                    subject: 'Quarterly numbers',
                    from: { emailAddress: { name: 'Grace Hopper', address: 'grace@example.com' } },
                    bodyPreview: 'Could you look?',
                    webLink: 'https://outlook.office365.com/owa/?ItemID=AAMkAD',
                    receivedDateTime: '2024-05-01T08:59:00Z',
                    conversationId: 'AAQkAD',
                  },
                ],
              },
            },
  },
  jira: {
    displayName: 'Jira & Confluence',
    legend: 'Jira / Confluence',
    port: 17654,
    stored: {
      accessToken: 'at-1',
      expiresAt: later,
      cloudId: cloud,
      siteName: 'Acme',
      siteUrl: 'https://acme.atlassian.net',
      scope:
        'offline_access read:jira-work search:confluence write:jira-work write:comment:confluence',
    },
    // Whole answers: the sites list, then each product's search or comment by its path.
    answer: (name, url) => {
      if (name !== 'http_request') return null;
      const ok = (body: unknown, status = 200) => ({ status, headers: {}, body });
      if (url.endsWith('/oauth/token/accessible-resources')) {
        const scopes = ['read:jira-work', 'search:confluence'];
        return ok([{ id: cloud, name: 'Acme', url: 'https://acme.atlassian.net', scopes }]);
      }
      if (url.endsWith('/comment')) return ok({ id: '10100' }, 201);
      if (url.endsWith('/wiki/api/v2/footer-comments')) return ok({ id: '60001' }, 201);
      if (url.includes('/ex/jira/')) {
        return ok({
          isLast: true,
          issues: [
            {
              id: '10042',
              key: 'PEL-42',
              fields: { summary: 'Fix it', created: '2024-04-29T10:15:00.000+0200' },
            },
          ],
        });
      }
      const comment = {
        content: {
          id: '55501',
          type: 'comment',
          history: { createdDate: '2024-04-30T12:30:00.000Z' },
          container: { id: '98765', type: 'page', title: 'Release plan' },
          _links: { webui: '/spaces/ENG/pages/98765?focusedCommentId=55501' },
        },
      };
      const page = {
        content: { ...comment.content, id: '98765', type: 'page', container: undefined },
      };
      return ok({ results: [page, comment], _links: { base: 'https://acme.atlassian.net/wiki' } });
    },
  },
};

const connectors = listConnectors().map((connector) => ({ id: connector.manifest.id, connector }));

function fixtureOf(connector: Connector): Fixture {
  const fixture = fixtures[connector.manifest.id];
  if (!fixture) throw new Error(`no contract fixture for "${connector.manifest.id}"`);
  return fixture;
}

// A store and a host holding `stored` as the source's credential entry.
function host(
  connector: Connector,
  stored: string | null = JSON.stringify(fixtureOf(connector).stored),
) {
  return fakeStore({
    answer: (name, args) => {
      if (name === 'keychain_get') return stored;
      if (name.startsWith('http_')) return fixtureOf(connector).answer(name, String(args.url));
      return undefined;
    },
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__PELLORA_CONFIG__;
});

it('registers the built-in sources in order, once however often it runs', () => {
  registerBuiltInConnectors();
  expect(listConnectors()).toEqual([slackConnector, outlookConnector, jiraConnector]);
  expect(builtInConnectors).toEqual(listConnectors());
});

it('gives every source its own sign-in port', () => {
  const ports = connectors.map(({ connector }) => connector.manifest.redirect.port);
  expect(new Set(ports).size).toBe(ports.length);
});

describe.each(connectors)('the $id connector', ({ id, connector }) => {
  const fixture = fixtureOf(connector);
  const { manifest } = connector;
  const name = manifest.displayName;
  const mention = (changes: Partial<Mention> = {}): Mention => ({
    id: `${id}-x`,
    connectorId: id,
    source: id,
    author: 'a',
    contextTitle: 't',
    snippet: 's',
    fullContext: 's',
    url: '',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T08:00:00.000Z',
    updatedAt: '2024-05-01T08:00:00.000Z',
    ...changes,
  });
  // The credential reads of a fetch and, for a source that can answer, a reply.
  const reads = connector.sendReply ? ['keychain_get', 'keychain_get'] : ['keychain_get'];

  it('has a manifest the views can draw from', () => {
    expect(manifest.id).toBe(id);
    expect(name).toBe(fixture.displayName);
    expect(manifest.products.join(' / ')).toBe(fixture.legend);
    expect(manifest.sources[0]).toBe(id);
    expect(manifest.redirect.port).toBe(fixture.port);
    expect(manifest.colors.foreground).toMatch(/^oklch\(/);
    expect(manifest.colors.background).toMatch(/^oklch\(/);
    expect(manifest.glyph.shapes.length).toBeGreaterThan(0);
    expect(Object.values(sandboxConfig)).toContain(manifest.config());
    expect(manifest.config()).toHaveProperty('clientId');
  });

  it.each([
    { name: 'no entry', stored: null },
    { name: 'an empty entry', stored: '' },
  ])('not connected ($name): no items and no request; a reply says so', async ({ stored }) => {
    const store = host(connector, stored);
    expect(await connector.fetchMentions({ connectorId: id, value: null })).toEqual([]);
    if (connector.sendReply) {
      await expect(connector.sendReply(mention(), 'On it')).rejects.toEqual(
        new ConnectorError('not_connected', `${name} is not connected`),
      );
    }
    expect(store.calls.map((call) => call.name)).toEqual(reads);
  });

  it('an unreadable sign-in fails fetch and reply alike until connected again', async () => {
    const store = host(connector, '{"accessToken":');
    const unreadable = new ConnectorError(
      'sign_in_expired',
      `The saved ${name} sign-in cannot be read; connect ${name} again`,
    );
    await expect(connector.fetchMentions({ connectorId: id, value: null })).rejects.toEqual(
      unreadable,
    );
    if (connector.sendReply) {
      await expect(connector.sendReply(mention(), 'On it')).rejects.toEqual(unreadable);
    }
    expect(store.calls.map((call) => call.name)).toEqual(reads);
  });

  it('refuses to sign in at once in a build without a client id, opening and storing nothing', async () => {
    window.__PELLORA_CONFIG__ = Object.freeze({
      slack: { ...sandboxConfig.slack, clientId: '' },
      outlook: { ...sandboxConfig.outlook, clientId: '' },
      jira: { ...sandboxConfig.jira, clientId: '' },
    });
    const pageFetch = vi.fn();
    vi.stubGlobal('fetch', pageFetch);
    const { calls } = signInHost();
    await expect(connector.connect()).rejects.toEqual(
      new ConnectorError('not_set_up', `${name} sign-in is not set up in this build`),
    );
    expect(calls).toEqual([]);
    expect(pageFetch).not.toHaveBeenCalled();
  });

  it('disconnects by deleting its credential entry and nothing else', async () => {
    const store = host(connector);
    await connector.disconnect();
    expect(store.calls).toEqual([
      { name: 'keychain_delete', args: { service: `pellora-${id}`, account: 'oauth-token' } },
    ]);
  });

  it('delivers whole new mentions of its own, each with where a reply to it goes', async () => {
    host(connector);
    const items = await connector.fetchMentions({ connectorId: id, value: null });
    expect(items.length).toBeGreaterThan(0);
    for (const item of items) {
      if ('refused' in item) throw item.refused;
      const { mention: delivered, replyTarget } = item;
      expect(delivered.id.startsWith(`${id}-`)).toBe(true);
      expect(delivered).toMatchObject({ connectorId: id, status: 'new' });
      expect(manifest.sources).toContain(delivered.source);
      for (const field of ['author', 'contextTitle', 'snippet', 'fullContext', 'url'] as const) {
        expect(typeof delivered[field]).toBe('string');
      }
      expect(delivered.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d/);
      expect(delivered.updatedAt).toBe(new Date(NOW).toISOString());
      expect(replyTarget === undefined).toBe(connector.sendReply === undefined);
    }
  });

  it('reads the reply target back from the stored mention as the sync gave it, and replies there', async () => {
    const store = host(connector);
    expect(connector.replyTarget === undefined).toBe(connector.sendReply === undefined);
    const items = await connector.fetchMentions({ connectorId: id, value: null });
    const db = await getDatabase();
    await saveSyncedMentions(
      db,
      items.flatMap((item) => ('mention' in item ? [item.mention] : [])),
    );
    const stored = await listMentions(db);
    expect(stored).toHaveLength(items.length);
    for (const item of items) {
      if (!('mention' in item)) continue;
      const back = stored.find((m) => m.id === item.mention.id);
      expect(back && connector.replyTarget?.(back)).toEqual(item.replyTarget);
      if (!back || !connector.sendReply) continue;
      const before = store.calls.length;
      await connector.sendReply(back, 'On it');
      const posted = store.calls
        .slice(before)
        .filter(
          (call) =>
            call.name === 'http_post_json' ||
            (call.name === 'http_request' && call.args.method === 'POST'),
        );
      expect(posted).toHaveLength(1);
      expect(posted[0]?.args.bearerToken).toBe(fixture.stored.accessToken);
    }
  });
});
