// The Slack connector against a fake host: paged search, names, its mapper, rotating tokens,
// replies and sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import { fakeBridge } from '../test-support/fakeBridge';
import { approve, signInHost } from '../test-support/signInHost';
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import { clearWaits } from './http';
import { slackConnector, slackMention, type SlackTokenRecord } from './slack';
import { LOOKUP_CONCURRENCY, MAX_USER_LOOKUPS } from './slackMentions';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const record: SlackTokenRecord = { accessToken: 'xoxp-1', userId: 'U0ME', teamId: 'T1' };
const api = 'http://127.0.0.1:17701/api';
const permalink = 'https://acme.slack.com/archives/C024BE91L/p1714550400123456';
const threaded = `https://acme.slack.com/archives/C024BE91L/p1714550400123456?thread_ts=1714550000.000100&cid=C024BE91L`;

function match(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    ts: '1714550400.123456',
    text: 'Can you check the notes, <@U0ME>?',
    user: 'U0DANA',
    username: 'dana',
    channel: { id: 'C024BE91L', name: 'release' },
    permalink,
    ...overrides,
  };
}
// One page of a search; `pages` as Slack's paging says.
const found = (matches: unknown[], page = 1, pages = 1) => ({
  ok: true,
  messages: { total: matches.length, paging: { count: 100, total: 0, page, pages }, matches },
});
const ok = (body: unknown): HttpAnswer => ({ status: 200, headers: {}, body });

// A host holding `stored` as the Slack token record and answering Web API calls by method name:
// `method` gives the body of a 200 answer, or a whole answer.
function slackHost(
  method: (name: string, args: Record<string, unknown>) => unknown,
  stored: string | null = JSON.stringify(record),
) {
  return fakeBridge(async (name, args) => {
    if (name === 'keychain_get') return stored;
    if (name === 'keychain_set') return null;
    if (name === 'http_request') {
      const reply = await method(new URL(String(args.url)).pathname.replace('/api/', ''), args);
      return isAnswer(reply) ? reply : ok(reply);
    }
    return null;
  });
}
function isAnswer(value: unknown): value is HttpAnswer {
  return typeof value === 'object' && value !== null && 'status' in value && 'body' in value;
}
const searches = (calls: { name: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => String(c.args.url).includes('search.messages'));

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  clearWaits();
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const fetchSlack = () => slackConnector.fetchMentions({ connectorId: 'slack', value: null });
// The delivered mentions; a refused item fails the test.
const mentions = async () =>
  (await fetchSlack()).map((item) => {
    if ('refused' in item) throw item.refused;
    return item.mention;
  });

describe('Slack fetchMentions', () => {
  it('without a token record yields nothing and calls nothing', async () => {
    const calls = slackHost(() => found([]), null);
    expect(await fetchSlack()).toEqual([]);
    expect(calls.map((c) => c.name)).toEqual(['keychain_get']);
  });

  it('searches for the user newest first, 100 to a page, with a bounded answer', async () => {
    const calls = slackHost(() => found([]));
    expect(await fetchSlack()).toEqual([]);
    expect(searches(calls)).toEqual([
      {
        name: 'http_request',
        args: {
          method: 'GET',
          url: `${api}/search.messages?query=%3C%40U0ME%3E&sort=timestamp&count=100&page=1`,
          bearerToken: 'xoxp-1',
          maxBytes: 4 * 1024 * 1024,
        },
      },
    ]);
  });

  it('reads every page Slack says there is, and no more than five', async () => {
    const pageOf = (args: Record<string, unknown>) =>
      Number(new URL(String(args.url)).searchParams.get('page'));
    const few = slackHost((_, args) =>
      found([match({ ts: `17145504${pageOf(args)}0.000001` })], pageOf(args), 3),
    );
    expect((await mentions()).map((m) => m.id)).toEqual([
      'slack-C024BE91L-1714550410.000001',
      'slack-C024BE91L-1714550420.000001',
      'slack-C024BE91L-1714550430.000001',
    ]);
    expect(searches(few)).toHaveLength(3);

    const many = slackHost((_, args) => found([match()], pageOf(args), 40));
    expect(await fetchSlack()).toHaveLength(5);
    expect(searches(many).map((c) => pageOf(c.args))).toEqual([1, 2, 3, 4, 5]);
  });

  it.each([
    { name: 'with the count Slack gave', pages: 7, total: 646, cut: { read: 500, total: 646 } },
    { name: 'without a count', pages: 7, total: undefined, cut: { read: 500 } },
    { name: 'not at all when every page was read', pages: 5, total: 500, cut: undefined },
  ])('says what its bound left unread $name', async ({ pages, total, cut }) => {
    const full = Array.from({ length: 100 }, () => match());
    slackHost((_, args) => {
      const page = Number(new URL(String(args.url)).searchParams.get('page'));
      const { messages } = found(full, page, pages);
      return { ok: true, messages: { ...messages, total, paging: { ...messages.paging, total } } };
    });
    const fetched = await slackConnector.fetchParts?.({ connectorId: 'slack', value: null });
    expect(fetched?.items).toHaveLength(500);
    expect(fetched?.cut).toEqual(cut);
  });

  it('names authors and mentioned people, each looked up once, a few at a time', async () => {
    let inFlight = 0;
    let most = 0;
    const calls = slackHost(async (method, args) => {
      if (method === 'search.messages') {
        return found([
          match({
            text: '<@U0ME> <@U0DANA> <@U0GONE> <@U0DANA> <@U0DANA|dana> <@U0GONE|gone> <@u0low>',
          }),
          match({ ts: '1714550500.000001', user: 'U0ERR', username: 'err', text: 'ask <@U0ERR>' }),
          match({ ts: '1714550600.000001', user: 'U0ME', text: 'note to self' }),
        ]);
      }
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 0));
      inFlight -= 1;
      const id = new URL(String(args.url)).searchParams.get('user');
      if (id === 'U0DANA') return { ok: true, user: { profile: { display_name: 'Dana' } } };
      if (id === 'U0GONE') return { ok: false, error: 'user_not_found' };
      return Promise.reject('error sending request for url (x)');
    });

    // The cards read the names; the stored text keeps Slack's markup with the names as labels,
    // a label Slack sent standing in for a person no lookup named. <@u0low> is no Slack id.
    expect((await mentions()).map((m) => [m.author, m.snippet, m.fullContext])).toEqual([
      [
        'Dana',
        '@you @Dana @U0GONE @Dana @Dana @gone <@u0low>',
        '<@U0ME|you> <@U0DANA|Dana> <@U0GONE> <@U0DANA|Dana> <@U0DANA|Dana> <@U0GONE|gone> <@u0low>',
      ],
      // A failed lookup leaves the handle Slack sent.
      ['err', 'ask @U0ERR', 'ask <@U0ERR>'],
      ['you', 'note to self', 'note to self'],
    ]);
    expect(
      calls
        .filter((c) => String(c.args.url).includes('users.info'))
        .map((c) => [c.args.url, c.args.maxBytes]),
    ).toEqual(
      ['U0DANA', 'U0ERR', 'U0GONE'].map((id) => [`${api}/users.info?user=${id}`, 256 * 1024]),
    );
    expect(most).toBeLessThanOrEqual(LOOKUP_CONCURRENCY);
    expect(log).toHaveBeenCalledWith('Failed to resolve Slack user U0ERR:', expect.anything());
  });

  // A direct message's "name" is a person's id, no channel name.
  it('names a channel a message refers to by the name another match gives it', async () => {
    slackHost((method) =>
      method === 'search.messages'
        ? found([
            match({ text: '<@U0ME> see <#C024BE91L> &amp; <#C0ELSE> <#C0DM>', user: undefined }),
            match({
              ts: '1714550500.000001',
              channel: { id: 'C0DM', name: 'U0DANA', is_im: true },
            }),
          ])
        : { ok: false, error: 'user_not_found' },
    );
    expect((await mentions())[0]).toMatchObject({
      snippet: '@you see #release & #channel #channel',
      fullContext: '<@U0ME|you> see <#C024BE91L|release> &amp; <#C0ELSE> <#C0DM>',
    });
  });

  it(`looks up at most ${MAX_USER_LOOKUPS} people per sync, at most ${LOOKUP_CONCURRENCY} at once`, async () => {
    let inFlight = 0;
    let most = 0;
    const people = Array.from({ length: 80 }, (_, i) => `U0P${i}`);
    const calls = slackHost(async (method) => {
      if (method === 'search.messages') {
        return found(people.map((id, i) => match({ ts: `1714550400.${100000 + i}`, user: id })));
      }
      inFlight += 1;
      most = Math.max(most, inFlight);
      await new Promise((resolve) => setTimeout(resolve, 0));
      inFlight -= 1;
      return { ok: true, user: { real_name: 'Someone' } };
    });
    const authors = (await mentions()).map((m) => m.author);
    expect(calls.filter((c) => String(c.args.url).includes('users.info'))).toHaveLength(
      MAX_USER_LOOKUPS,
    );
    expect(most).toBe(LOOKUP_CONCURRENCY);
    expect(authors.filter((a) => a === 'Someone')).toHaveLength(MAX_USER_LOOKUPS);
    expect(authors.at(-1)).toBe('dana');
  });

  it.each([
    { name: 'channel name', overrides: {}, channelName: '#release', userName: 'dana' },
    {
      name: 'empty channel name',
      overrides: { channel: { id: 'C1', name: '' } },
      channelName: 'C1',
      userName: 'dana',
    },
    { name: 'channel id only', overrides: { channel: { id: 'C1' } }, channelName: 'C1' },
    {
      name: 'no channel: the permalink names it',
      overrides: { channel: undefined },
      channelName: 'C024BE91L',
    },
    { name: 'no username', overrides: { username: null, user: undefined }, userName: 'Slack user' },
    { name: 'empty username stays', overrides: { username: '', user: undefined }, userName: '' },
  ])('labels: $name', async ({ overrides, channelName = '#release', userName = 'dana' }) => {
    slackHost((method) => (method === 'search.messages' ? found([match(overrides)]) : null));
    const [mention] = await mentions();
    expect(mention?.contextTitle).toBe(channelName);
    expect(mention?.author).toBe(userName);
  });

  it('skips a match it cannot read and delivers the rest', async () => {
    slackHost((method) =>
      method === 'search.messages'
        ? found([match({ text: undefined }), match({ ts: '1714550500.000001' }), null])
        : null,
    );
    const items = await fetchSlack();
    expect(
      items.map((i) => ('refused' in i ? (i.itemId ?? i.refused.message) : i.mention.id)),
    ).toEqual([
      '1714550400.123456',
      'slack-C024BE91L-1714550500.000001',
      'Slack returned a message without text',
    ]);
  });

  it("groups a thread's first message with a reply read in the same sync, in that channel only", async () => {
    const start = { ts: '1714550000.000100', permalink };
    slackHost((method) =>
      method === 'search.messages'
        ? found([
            match({ ts: '1714550400.123456', permalink: threaded }),
            match(start),
            // The same ts in another channel is another message, not the thread's start.
            match({ ...start, channel: { id: 'C0OTHER', name: 'other' } }),
            match({ ts: '1714550600.000001' }),
          ])
        : null,
    );
    expect((await mentions()).map((m) => [m.id, m.threadId])).toEqual([
      ['slack-C024BE91L-1714550400.123456', '1714550000.000100'],
      ['slack-C024BE91L-1714550000.000100', '1714550000.000100'],
      ['slack-C0OTHER-1714550000.000100', undefined],
      ['slack-C024BE91L-1714550600.000001', undefined],
    ]);
  });

  it.each([
    {
      name: 'signed out',
      reply: { ok: false, error: 'invalid_auth' },
      error: new ConnectorError(
        'sign_in_expired',
        'Slack sign-in has expired; connect Slack again',
        'invalid_auth',
      ),
    },
    {
      name: 'refused with an error',
      reply: { ok: false, error: 'no_query' },
      error: new ConnectorError(
        'provider_error',
        'Slack search failed: Slack said no_query',
        'no_query',
      ),
    },
    {
      name: 'ok without messages',
      reply: { ok: true },
      error: new ConnectorError(
        'bad_answer',
        'Slack search failed: Slack sent an answer Pellora cannot read',
      ),
    },
  ])('a refused search fails the fetch in words: $name', async ({ reply, error }) => {
    slackHost(() => reply);
    await expect(fetchSlack()).rejects.toEqual(error);
  });

  it('a throttled search waits as Slack asks', async () => {
    slackHost(() => ({
      status: 429,
      headers: { 'retry-after': '30' },
      body: { ok: false, error: 'ratelimited' },
    }));
    await expect(fetchSlack()).rejects.toMatchObject({ code: 'rate_limited' });
  });
});

describe('Slack rotating tokens', () => {
  const rotating = {
    accessToken: 'xoxe.xoxp-1-old',
    userId: 'U0ME',
    refreshToken: 'xoxe-1-old',
    expiresAt: '2099-01-01T00:00:00.000Z',
  };

  it('an expired token is renewed once with the refresh grant, stored, and the call made again', async () => {
    vi.useFakeTimers({ now: new Date('2026-01-01T00:00:00.000Z'), toFake: ['Date'] });
    const calls = slackHost((method, args) => {
      if (method === 'oauth.v2.access') {
        return {
          ok: true,
          token_type: 'user',
          access_token: 'xoxe.xoxp-1-new',
          refresh_token: 'xoxe-1-new',
          expires_in: 43200,
        };
      }
      if (args.bearerToken === 'xoxe.xoxp-1-old') return { ok: false, error: 'token_expired' };
      return method === 'search.messages' ? found([match()]) : null;
    }, JSON.stringify(rotating));
    expect(await mentions()).toHaveLength(1);
    const refresh = calls.find((c) => String(c.args.url).endsWith('oauth.v2.access'));
    expect(refresh?.args).toEqual({
      method: 'POST',
      url: `${api}/oauth.v2.access`,
      form: {
        client_id: '20000000000001.30000000000002',
        grant_type: 'refresh_token',
        refresh_token: 'xoxe-1-old',
      },
      maxBytes: 64 * 1024,
    });
    const stored = calls.find((c) => c.name === 'keychain_set');
    expect(JSON.parse(String(stored?.args.secret))).toEqual({
      accessToken: 'xoxe.xoxp-1-new',
      userId: 'U0ME',
      refreshToken: 'xoxe-1-new',
      expiresAt: '2026-01-01T12:00:00.000Z',
    });
    expect(searches(calls).map((c) => c.args.bearerToken)).toEqual([
      'xoxe.xoxp-1-old',
      'xoxe.xoxp-1-new',
    ]);
  });

  it.each([
    { name: 'a spent refresh token', refresh: { ok: false, error: 'invalid_refresh_token' } },
    {
      name: 'expired again',
      refresh: { ok: true, token_type: 'user', access_token: 'xoxe.xoxp-1-old' },
    },
  ])('asks for a new sign-in when renewing does not help: $name', async ({ refresh }) => {
    slackHost(
      (method) => (method === 'oauth.v2.access' ? refresh : { ok: false, error: 'token_expired' }),
      JSON.stringify(rotating),
    );
    await expect(fetchSlack()).rejects.toMatchObject({
      code: 'sign_in_expired',
      message: 'Slack sign-in has expired; connect Slack again',
    });
  });
});

describe('Slack mapper', () => {
  const now = new Date('2024-05-02T10:00:00.000Z');

  it('makes a mention whose id names channel and message, its thread read from the permalink', () => {
    expect(
      slackMention(match({ permalink: threaded }), 'Can you check the notes, @you?', 'Dana', now),
    ).toStrictEqual({
      mention: {
        id: 'slack-C024BE91L-1714550400.123456',
        connectorId: 'slack',
        source: 'slack',
        author: 'Dana',
        contextTitle: '#release',
        snippet: 'Can you check the notes, @you?',
        fullContext: 'Can you check the notes, @you?',
        url: threaded,
        urgencyBucket: 'today',
        threadId: '1714550000.000100',
        status: 'new',
        createdAt: '2024-05-01T08:00:00.123Z',
        updatedAt: '2024-05-02T10:00:00.000Z',
      },
      replyTarget: { channel: 'C024BE91L', threadTs: '1714550000.000100' },
    });
    // Slack's matches carry no thread_ts; one that did would not be read.
    const unthreaded = slackMention(match({ thread_ts: '1714550000.000100' }), 'hi', 'Dana', now);
    expect('mention' in unthreaded && unthreaded.mention).not.toHaveProperty('threadId');
    expect('mention' in unthreaded && unthreaded.replyTarget).toEqual({
      channel: 'C024BE91L',
      threadTs: '1714550400.123456',
    });
  });

  it('two channels with a message of the same ts give two mentions', () => {
    const ids = ['C1', 'C2'].map((id) => {
      const item = slackMention(match({ channel: { id } }), 'hi', 'Dana', now);
      return 'mention' in item ? item.mention.id : undefined;
    });
    expect(ids).toEqual(['slack-C1-1714550400.123456', 'slack-C2-1714550400.123456']);
  });

  it.each([
    {
      name: 'without a timestamp',
      change: { ts: undefined },
      error: 'Slack returned a message without a timestamp',
      itemId: undefined,
    },
    {
      name: 'with a timestamp that is no time',
      change: { ts: 'soon' },
      error: 'Slack returned a message with an unreadable timestamp',
      itemId: 'soon',
    },
    {
      name: 'without a link',
      change: { permalink: undefined },
      error: 'Slack returned a message without a link',
      itemId: '1714550400.123456',
    },
    {
      name: 'in a channel it cannot name',
      change: { channel: undefined, permalink: 'https://acme.slack.com/team/U0DANA' },
      error: 'Slack returned a message without its channel',
      itemId: '1714550400.123456',
    },
  ])('refuses a match $name', ({ change, error, itemId }) => {
    const refused = slackMention(match(change), 'hi', 'Dana', now);
    expect(refused).toEqual(
      itemId === undefined
        ? { refused: new ConnectorError('bad_answer', error) }
        : { refused: new ConnectorError('bad_answer', error), itemId },
    );
  });
});

function mention(overrides: Partial<Mention> = {}): Mention {
  return {
    id: 'slack-C024BE91L-1714550400.123456',
    connectorId: 'slack',
    source: 'slack',
    author: 'dana',
    contextTitle: '#release',
    snippet: 'hi',
    fullContext: 'hi',
    url: permalink,
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T08:00:00.123Z',
    updatedAt: '2024-05-02T10:00:00.000Z',
    ...overrides,
  };
}

describe('Slack sendReply', () => {
  it.each([
    { name: 'into the known thread', threadId: '1714550000.000100', threadTs: '1714550000.000100' },
    { name: 'under the message itself', threadId: undefined, threadTs: '1714550400.123456' },
  ])('posts $name, in the channel the id names', async ({ threadId, threadTs }) => {
    const calls = slackHost(() => ({ ok: true, ts: '1714550600.000001' }));
    // The link no longer decides the channel: the id does.
    await slackConnector.sendReply?.(
      mention({ threadId, url: 'https://acme.slack.com/archives/C0OTHER/p1' }),
      'On it — "done" & <b>dusted</b>',
    );
    expect(calls.at(-1)).toEqual({
      name: 'http_request',
      args: {
        method: 'POST',
        url: `${api}/chat.postMessage`,
        bearerToken: 'xoxp-1',
        json: { channel: 'C024BE91L', text: 'On it — "done" & <b>dusted</b>', thread_ts: threadTs },
        maxBytes: 256 * 1024,
      },
    });
  });

  it.each([
    {
      name: 'an id in the old form',
      id: 'slack-1714550400.123456',
      reply: null,
      error: new ConnectorError(
        'no_reply_target',
        'Could not tell which Slack channel to reply in',
      ),
    },
    {
      name: 'refused with an error',
      reply: { ok: false, error: 'channel_not_found' },
      error: new ConnectorError(
        'provider_error',
        'Failed to send Slack reply: Slack said channel_not_found',
        'channel_not_found',
      ),
    },
    {
      name: 'signed out',
      reply: { ok: false, error: 'token_revoked' },
      error: new ConnectorError(
        'sign_in_expired',
        'Slack sign-in has expired; connect Slack again',
        'token_revoked',
      ),
    },
    {
      name: 'an empty reply',
      reply: null,
      error: new ConnectorError(
        'bad_answer',
        'Failed to send Slack reply: Slack sent an answer Pellora cannot read',
      ),
    },
  ])('fails when $name', async ({ id, reply, error }) => {
    slackHost(() => reply);
    await expect(slackConnector.sendReply?.(mention(id ? { id } : {}), 'On it')).rejects.toEqual(
      error,
    );
  });

  it('without a token record fails as not connected', async () => {
    slackHost(() => null, null);
    await expect(slackConnector.sendReply?.(mention(), 'On it')).rejects.toEqual(
      new ConnectorError('not_connected', 'Slack is not connected'),
    );
  });

  it.each([
    { name: 'no user id', stored: '{"accessToken":"xoxp-1"}' },
    { name: 'a token of the wrong type', stored: '{"accessToken":5,"userId":"U0ME"}' },
    { name: 'a JSON text', stored: '"xoxp-1"' },
  ])('an unreadable token record ($name) fails fetch and reply alike', async ({ stored }) => {
    const calls = slackHost(() => found([match()]), stored);
    const unreadable = new ConnectorError(
      'sign_in_expired',
      'The saved Slack sign-in cannot be read; connect Slack again',
    );
    await expect(fetchSlack()).rejects.toEqual(unreadable);
    await expect(slackConnector.sendReply?.(mention(), 'On it')).rejects.toEqual(unreadable);
    expect(calls.map((call) => call.name)).toEqual(['keychain_get', 'keychain_get']);
  });
});

describe('Slack connect', () => {
  // Fixed random bytes make the verifier, challenge and state known texts.
  beforeEach(() => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T>(array: T): T => array);
  });
  const state = 'AAAAAAAAAAAAAAAAAAAAAA';
  const verifier = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
  const challenge = 'DwBzhbb51LfusnSGBa_hqYSgo7-j8BTQnip4TOnlzRo';

  function exchange(body: string | (() => Promise<never>)) {
    const sent = vi.fn(async (_url: string, _init: RequestInit) => {
      if (typeof body !== 'string') return body();
      return { text: async () => body } as Response;
    });
    vi.stubGlobal('fetch', sent);
    return sent;
  }
  const granted = {
    ok: true,
    authed_user: { id: 'U0ME', access_token: 'xoxp-new' },
    team: { id: 'T1', name: 'Acme' },
  };

  it('opens the authorise page, exchanges the code from the page itself and stores the token', async () => {
    const sent = exchange(JSON.stringify(granted));
    const { calls } = signInHost();
    expect(await slackConnector.connect()).toEqual({ connectorId: 'slack', connectedAs: 'Acme' });
    expect(calls).toEqual([
      { name: 'await_oauth_callback', args: { port: 17652 } },
      {
        name: 'plugin:opener|open_url',
        args: {
          url:
            'http://127.0.0.1:17701/oauth/v2/authorize?client_id=20000000000001.30000000000002' +
            '&user_scope=search%3Aread%2Cusers%3Aread%2Cchat%3Awrite%2Cmpim%3Aread' +
            '&redirect_uri=http%3A%2F%2Flocalhost%3A17652%2Fcallback' +
            `&code_challenge=${challenge}&code_challenge_method=S256&state=${state}`,
        },
      },
      {
        name: 'keychain_set',
        args: {
          service: 'pellora-slack',
          account: 'oauth-token',
          secret: '{"accessToken":"xoxp-new","userId":"U0ME","teamId":"T1"}',
        },
      },
    ]);
    expect(sent).toHaveBeenCalledTimes(1);
    expect(sent.mock.calls[0]).toEqual([
      `${api}/oauth.v2.access`,
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
        body:
          'client_id=20000000000001.30000000000002' +
          '&redirect_uri=http%3A%2F%2Flocalhost%3A17652%2Fcallback' +
          `&code=the-code&code_verifier=${verifier}`,
      },
    ]);
  });

  it.each([
    {
      name: 'no team',
      reply: { ...granted, team: undefined },
      label: 'U0ME',
      secret: '{"accessToken":"xoxp-new","userId":"U0ME"}',
    },
    {
      name: 'a team without a name',
      reply: { ...granted, team: { id: 'T1', name: '' } },
      label: 'U0ME',
      secret: '{"accessToken":"xoxp-new","userId":"U0ME","teamId":"T1"}',
    },
  ])('labels the connection without a team name: $name', async ({ reply, label, secret }) => {
    exchange(JSON.stringify(reply));
    const { calls } = signInHost();
    expect(await slackConnector.connect()).toEqual({ connectorId: 'slack', connectedAs: label });
    expect(calls.at(-1)?.args.secret).toBe(secret);
  });

  const failed = new ConnectorError('bad_answer', 'Slack OAuth exchange failed');
  it.each([
    {
      name: 'refused with an error',
      body: JSON.stringify({ ok: false, error: 'invalid_code' }),
      error: new ConnectorError('provider_error', 'invalid_code', 'invalid_code'),
    },
    { name: 'refused without one', body: JSON.stringify({ ok: false }), error: failed },
    {
      name: 'ok without a token',
      body: JSON.stringify({ ok: true, authed_user: { id: 'U0ME' } }),
      error: failed,
    },
    {
      name: 'ok without the user id',
      body: JSON.stringify({ ok: true, authed_user: { access_token: 'xoxp-new' } }),
      error: failed,
    },
    {
      name: 'a token that is not a text',
      body: JSON.stringify({ ok: true, authed_user: { id: 'U0ME', access_token: 7 } }),
      error: failed,
    },
    { name: 'an error page', body: '<html><body>Bad Gateway</body></html>', error: failed },
    { name: 'an empty body', body: '', error: failed },
    {
      name: 'no connection',
      body: () => Promise.reject(new TypeError('Load failed')),
      error: new ConnectorError(
        'unreachable',
        `error sending request for url (${api}/oauth.v2.access)`,
      ),
    },
  ])('stores nothing when the exchange fails: $name', async ({ body, error }) => {
    exchange(body);
    const { calls } = signInHost();
    await expect(slackConnector.connect()).rejects.toEqual(error);
    expect(calls.map((call) => call.name)).not.toContain('keychain_set');
  });

  it('answers the provider with the code it was given', async () => {
    const sent = exchange(JSON.stringify(granted));
    signInHost({ redirect: (url) => ({ ...approve(url), code: 'a b+c/=' }) });
    await slackConnector.connect();
    expect(sent.mock.calls[0]?.[1].body).toContain('&code=a+b%2Bc%2F%3D&');
  });
});
