// Slack's published answers (conformance/slack) through the connector: the records it makes of
// them. The sandbox is held to the same files by its own shape check.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import { fakeBridge } from '../test-support/fakeBridge';
import { clearWaits } from './http';
import { slackConnector } from './slack';
import { recordFromExchange } from './slackApi';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const folder = join(dirname(fileURLToPath(import.meta.url)), '../../../conformance/slack');
function example(name: string): Record<string, unknown> {
  const file = JSON.parse(readFileSync(join(folder, `${name}.json`), 'utf8')) as {
    source: string;
    example: Record<string, unknown>;
  };
  expect(file.source).not.toBe('');
  return file.example;
}
const ok = (body: unknown): HttpAnswer => ({ status: 200, headers: {}, body });

// A host holding `stored` and answering each Web API method with `answers[method]`.
function slackHost(
  answers: Record<string, (args: Record<string, unknown>) => HttpAnswer>,
  stored: object,
) {
  return fakeBridge((name, args) => {
    if (name === 'keychain_get') return JSON.stringify(stored);
    if (name !== 'http_request') return null;
    const method = new URL(String(args.url)).pathname.replace('/api/', '');
    const answer = answers[method];
    if (!answer) throw new Error(`no answer for ${method}`);
    return answer(args);
  });
}

const signedIn = { accessToken: 'xoxp-1234', userId: 'U1234' };

beforeEach(() => {
  clearWaits();
  vi.useFakeTimers({ now: new Date('2026-01-01T00:00:00.000Z'), toFake: ['Date'] });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('Slack conformance', () => {
  it('search.messages and users.info: ids by channel, the thread from the permalink, names', async () => {
    const search = example('search.messages');
    slackHost(
      { 'search.messages': () => ok(search), 'users.info': () => ok(example('users.info')) },
      signedIn,
    );
    const items = await slackConnector.fetchMentions({ connectorId: 'slack', value: null });
    const common = {
      connectorId: 'slack',
      source: 'slack',
      urgencyBucket: 'today',
      status: 'new',
      updatedAt: '2026-01-01T00:00:00.000Z',
    };
    expect(items).toStrictEqual([
      {
        mention: {
          ...common,
          id: 'slack-C12345678-1508284197.000015',
          // users.info's display name for the author.
          author: 'spengler',
          contextTitle: '#general',
          snippet: 'The meaning of life the universe and everything is 42.',
          fullContext: 'The meaning of life the universe and everything is 42.',
          url: 'https://hitchhikers.slack.com/archives/C12345678/p1508284197000015',
          // The second match is a reply in this message's thread: the two group together.
          threadId: '1508284197.000015',
          createdAt: '2017-10-17T23:49:57.000Z',
        },
        replyTarget: { channel: 'C12345678', threadTs: '1508284197.000015' },
      },
      {
        mention: {
          ...common,
          id: 'slack-C12345678-1508795665.000236',
          // No user id to look up: the handle Slack sent.
          author: 'robot overlord',
          contextTitle: '#random',
          snippet: 'The meaning of life the universe and everything is 101010',
          fullContext: 'The meaning of life the universe and everything is 101010',
          url: 'https://hitchhikers.slack.com/archives/C12345678/p1508795665000236?thread_ts=1508284197.000015&cid=C12345678',
          threadId: '1508284197.000015',
          createdAt: '2017-10-23T21:54:25.000Z',
        },
        replyTarget: { channel: 'C12345678', threadTs: '1508284197.000015' },
      },
    ]);
  });

  it('chat.postMessage: a reply Slack took', async () => {
    const calls = slackHost(
      { 'chat.postMessage': () => ok(example('chat.postMessage')) },
      signedIn,
    );
    const mention = {
      id: 'slack-C12345678-1508795665.000236',
      connectorId: 'slack',
      source: 'slack',
      author: 'robot overlord',
      contextTitle: '#random',
      snippet: '42',
      fullContext: '42',
      url: 'https://hitchhikers.slack.com/archives/C12345678/p1508795665000236',
      urgencyBucket: 'today' as const,
      threadId: '1508284197.000015',
      status: 'new' as const,
      createdAt: '2017-10-23T21:54:25.000Z',
      updatedAt: '2026-01-01T00:00:00.000Z',
    };
    await expect(slackConnector.sendReply?.(mention, 'Forty-two')).resolves.toBeUndefined();
    expect(calls.at(-1)?.args.json).toEqual({
      channel: 'C12345678',
      text: 'Forty-two',
      thread_ts: '1508284197.000015',
    });
  });

  it.each([
    {
      name: 'oauth.v2.access',
      record: { accessToken: 'xoxp-1234', userId: 'U1234', teamId: 'T9TK3CUKW' },
    },
    {
      name: 'oauth.v2.access.rotating',
      record: {
        accessToken: 'xoxe.xoxp-1-xxx',
        userId: 'W111',
        teamId: 'T111',
        refreshToken: 'xoxe-1-xxx',
        expiresAt: '2026-01-01T12:00:00.000Z',
      },
    },
  ])('$name: the token record', ({ name, record }) => {
    expect(recordFromExchange(example(name))).toEqual(record);
  });

  it('oauth.v2.access refresh grant: the renewed record, after token_expired', async () => {
    const stored = {
      ...signedIn,
      refreshToken: 'xoxe-1-xxx',
      expiresAt: '2099-01-01T00:00:00.000Z',
    };
    const calls = slackHost(
      {
        'oauth.v2.access': () => ok(example('oauth.v2.access.refresh')),
        'search.messages': (args) =>
          ok(
            args.bearerToken === 'xoxp-1234'
              ? { ok: false, error: 'token_expired' }
              : { ok: true, messages: { matches: [] } },
          ),
      },
      stored,
    );
    expect(await slackConnector.fetchMentions({ connectorId: 'slack', value: null })).toEqual([]);
    const saved = calls.find((c) => c.name === 'keychain_set');
    expect(JSON.parse(String(saved?.args.secret))).toEqual({
      accessToken: 'xoxe.xoxp-1-yyy',
      userId: 'U1234',
      refreshToken: 'xoxe-1-yyy',
      expiresAt: '2026-01-01T12:00:00.000Z',
    });
  });

  it('ratelimited: the source waits as Slack says', async () => {
    const file = JSON.parse(readFileSync(join(folder, 'ratelimited.json'), 'utf8')) as {
      status: number;
      headers: { 'retry-after': string };
      example: unknown;
    };
    slackHost(
      {
        'search.messages': () => ({
          status: file.status,
          headers: file.headers,
          body: file.example,
        }),
      },
      signedIn,
    );
    await expect(
      slackConnector.fetchMentions({ connectorId: 'slack', value: null }),
    ).rejects.toMatchObject({ code: 'rate_limited', retryAt: '2026-01-01T00:00:01.000Z' });
  });
});
