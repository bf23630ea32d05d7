// The Slack connector against a fake host: search, names, its mapper, replies and sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test-support/fakeBridge';
import { approve, signInHost } from '../test-support/signInHost';
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import {
  resolveSlackUserNames,
  slackConnector,
  slackMention,
  type SlackTokenRecord,
} from './slack';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const record: SlackTokenRecord = { accessToken: 'xoxp-1', userId: 'U0ME', teamId: 'T1' };
const api = 'http://127.0.0.1:17701/api';
const permalink = 'https://acme.slack.com/archives/C024BE91L/p1714550400123456';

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
const found = (...matches: unknown[]) => ({ ok: true, messages: { matches } });

// A host holding `stored` as the Slack token record and answering Web API calls by method name.
function slackHost(
  method: (name: string, args: Record<string, unknown>) => unknown,
  stored: string | null = JSON.stringify(record),
) {
  return fakeBridge((name, args) => {
    if (name === 'keychain_get') return stored;
    if (name.startsWith('http_')) {
      return method(new URL(String(args.url)).pathname.replace('/api/', ''), args);
    }
    return null;
  });
}

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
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
  it('reads the token record and searches once for the user, newest first', async () => {
    const calls = slackHost(() => found());
    expect(await fetchSlack()).toEqual([]);
    expect(calls).toEqual([
      { name: 'keychain_get', args: { service: 'pellora-slack', account: 'oauth-token' } },
      {
        name: 'http_get_json',
        args: {
          url: `${api}/search.messages?query=%3C%40U0ME%3E&sort=timestamp&count=20`,
          bearerToken: 'xoxp-1',
        },
      },
    ]);
  });

  it('rewrites mentions with names, one lookup per other id, all in flight at once', async () => {
    let inFlight = 0;
    let most = 0;
    const calls = slackHost(async (method, args) => {
      if (method === 'search.messages') {
        return found(
          match({ text: '<@U0ME> <@U0DANA> <@U0GONE> <@U0DANA> <@U0DANA|dana> <@u0low>' }),
          match({ ts: '1714550500.000001', text: 'ask <@U0ERR>' }),
        );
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

    expect((await mentions()).map((m) => [m.snippet, m.fullContext])).toEqual(
      ['@you @Dana @U0GONE @Dana <@U0DANA|dana> <@u0low>', 'ask @U0ERR'].map((text) => [
        text,
        text,
      ]),
    );
    expect(calls.slice(2).map((call) => call.args)).toEqual(
      ['U0DANA', 'U0GONE', 'U0ERR'].map((id) => ({
        url: `${api}/users.info?user=${id}`,
        bearerToken: 'xoxp-1',
      })),
    );
    expect(most).toBe(3);
    expect(log).toHaveBeenCalledWith(
      'Failed to resolve Slack user U0ERR:',
      'error sending request for url (x)',
    );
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
    { name: 'no channel', overrides: { channel: undefined }, channelName: 'Slack' },
    { name: 'channel without id', overrides: { channel: {} }, channelName: 'Slack' },
    { name: 'no username', overrides: { username: null }, userName: 'U0DANA' },
    { name: 'empty username stays', overrides: { username: '' }, userName: '' },
    {
      name: 'neither username nor user',
      overrides: { username: undefined, user: undefined },
      userName: 'Slack user',
    },
  ])('labels: $name', async ({ overrides, channelName = '#release', userName = 'dana' }) => {
    slackHost(() => found(match(overrides)));
    const [mention] = await mentions();
    expect(mention?.contextTitle).toBe(channelName);
    expect(mention?.author).toBe(userName);
  });

  it('keeps the thread, the permalink, the timestamp and the channel of each match, in reply order', async () => {
    vi.useFakeTimers({ now: new Date('2024-05-02T10:00:00.000Z'), toFake: ['Date'] });
    slackHost(() =>
      found(
        match({ thread_ts: '1714550000.000100' }),
        match({ ts: '1714550300.000002', permalink: undefined }),
        match({ ts: '1714550350.000003', channel: { name: 'release' } }),
      ),
    );
    const common = {
      connectorId: 'slack',
      source: 'slack',
      author: 'dana',
      contextTitle: '#release',
      snippet: 'Can you check the notes, @you?',
      fullContext: 'Can you check the notes, @you?',
      urgencyBucket: 'today',
      status: 'new',
      updatedAt: '2024-05-02T10:00:00.000Z',
    };
    expect(await fetchSlack()).toStrictEqual([
      {
        mention: {
          ...common,
          id: 'slack-1714550400.123456',
          url: permalink,
          threadId: '1714550000.000100',
          createdAt: '2024-05-01T08:00:00.123Z',
        },
        replyTarget: { channel: 'C024BE91L', threadTs: '1714550000.000100' },
      },
      { refused: new ConnectorError('bad_answer', 'Slack returned a message without a link') },
      // Without the channel's id the reply goes where the permalink points.
      {
        mention: {
          ...common,
          id: 'slack-1714550350.000003',
          url: permalink,
          createdAt: '2024-05-01T07:59:10.000Z',
        },
        replyTarget: { channel: 'C024BE91L', threadTs: '1714550350.000003' },
      },
    ]);
  });

  it.each([
    {
      name: 'not ok, with an error',
      reply: { ok: false, error: 'invalid_auth' },
      logged: 'invalid_auth',
    },
    { name: 'not ok, no error', reply: { ok: false }, logged: 'unknown error' },
    { name: 'ok without messages', reply: { ok: true }, logged: 'unknown error' },
    {
      name: 'ok as a text',
      reply: { ok: 'true', messages: { matches: [match()] } },
      logged: 'unknown error',
    },
    { name: 'an empty reply', reply: null, logged: 'unknown error' },
    { name: 'a list', reply: [], logged: 'unknown error' },
  ])('a failed search is logged and gives no items: $name', async ({ reply, logged }) => {
    const calls = slackHost(() => reply);
    expect(await fetchSlack()).toEqual([]);
    expect(log).toHaveBeenCalledWith('Slack search.messages failed:', logged);
    expect(calls).toHaveLength(2);
  });

  it('an ok search without matches gives no items and logs nothing', async () => {
    slackHost(() => ({ ok: true, messages: { total: 0 } }));
    expect(await fetchSlack()).toEqual([]);
    expect(log).not.toHaveBeenCalled();
  });

  it.each([
    {
      name: 'an error page instead of JSON',
      search: () => Promise.reject('expected value at line 1 column 1'),
      error: 'expected value at line 1 column 1',
    },
    {
      name: 'a match without text',
      search: () => found(match(), match({ text: undefined })),
      error: new ConnectorError('bad_answer', 'Slack search returned a message without text'),
    },
    {
      name: 'a match that is not an object',
      search: () => found(null),
      error: new ConnectorError('bad_answer', 'Slack search returned a message without text'),
    },
  ])('fails the fetch on $name', async ({ search, error }) => {
    slackHost(search);
    await expect(fetchSlack()).rejects.toEqual(error);
  });

  it.each([
    { name: 'no user id', stored: '{"accessToken":"xoxp-1"}' },
    { name: 'a token of the wrong type', stored: '{"accessToken":5,"userId":"U0ME"}' },
    { name: 'a JSON text', stored: '"xoxp-1"' },
  ])('an unreadable token record ($name) fails fetch and reply alike', async ({ stored }) => {
    const calls = slackHost(() => found(match()), stored);
    const unreadable = new ConnectorError(
      'sign_in_expired',
      'The saved Slack sign-in cannot be read; connect Slack again',
    );
    await expect(fetchSlack()).rejects.toEqual(unreadable);
    await expect(slackConnector.sendReply?.(mention(), 'On it')).rejects.toEqual(unreadable);
    expect(calls.map((call) => call.name)).toEqual(['keychain_get', 'keychain_get']);
  });
});

describe('Slack mapper', () => {
  it('makes a mention from a match, the time cut to milliseconds, and its reply target', () => {
    const now = new Date('2024-05-02T10:00:00.000Z');
    const threaded = match({ thread_ts: '1714550000.000100' });
    expect(slackMention(threaded, 'Can you check the notes, @you?', now)).toStrictEqual({
      mention: {
        id: 'slack-1714550400.123456',
        connectorId: 'slack',
        source: 'slack',
        author: 'dana',
        contextTitle: '#release',
        snippet: 'Can you check the notes, @you?',
        fullContext: 'Can you check the notes, @you?',
        url: permalink,
        urgencyBucket: 'today',
        threadId: '1714550000.000100',
        status: 'new',
        createdAt: '2024-05-01T08:00:00.123Z',
        updatedAt: '2024-05-02T10:00:00.000Z',
      },
      replyTarget: { channel: 'C024BE91L', threadTs: '1714550000.000100' },
    });
    const unthreaded = slackMention(match(), 'hi', now);
    expect('mention' in unthreaded && unthreaded.mention).not.toHaveProperty('threadId');
    expect('mention' in unthreaded && unthreaded.replyTarget).toEqual({
      channel: 'C024BE91L',
      threadTs: '1714550400.123456',
    });
  });

  it.each([
    {
      name: 'without a timestamp, which would leave the mention without an id',
      change: { ts: undefined },
      error: 'Slack returned a message without a timestamp',
    },
    {
      name: 'with a timestamp that is no time',
      change: { ts: 'soon' },
      error: 'Slack returned a message with an unreadable timestamp',
    },
  ])('refuses a match $name', ({ change, error }) => {
    expect(slackMention(match(change), 'hi', new Date())).toEqual({
      refused: new ConnectorError('bad_answer', error),
    });
  });

  it('a match in a channel it cannot name has no reply target', () => {
    const item = slackMention(
      match({ channel: undefined, permalink: 'https://acme.slack.com/team/U0DANA' }),
      'hi',
      new Date(),
    );
    expect(item).toMatchObject({ replyTarget: undefined, mention: { contextTitle: 'Slack' } });
  });
});

function mention(overrides: Partial<Mention> = {}): Mention {
  return {
    id: 'slack-1714550400.123456',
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
  ])('posts $name', async ({ threadId, threadTs }) => {
    const calls = slackHost(() => ({ ok: true, ts: '1714550600.000001' }));
    await slackConnector.sendReply?.(mention({ threadId }), 'On it — "done" & <b>dusted</b>');
    expect(calls[1]).toEqual({
      name: 'http_post_json',
      args: {
        url: `${api}/chat.postMessage`,
        bearerToken: 'xoxp-1',
        body: { channel: 'C024BE91L', text: 'On it — "done" & <b>dusted</b>', thread_ts: threadTs },
      },
    });
  });

  it.each([
    {
      name: 'no channel in the link',
      url: 'https://acme.slack.com/team/U0DANA',
      reply: null,
      error: new ConnectorError(
        'no_reply_target',
        'Could not tell which Slack channel to reply in',
      ),
    },
    {
      name: 'refused with an error',
      url: permalink,
      reply: { ok: false, error: 'channel_not_found' },
      error: new ConnectorError('provider_error', 'channel_not_found', 'channel_not_found'),
    },
    {
      name: 'signed out',
      url: permalink,
      reply: { ok: false, error: 'token_revoked' },
      error: new ConnectorError('sign_in_expired', 'token_revoked', 'token_revoked'),
    },
    {
      name: 'asked to slow down',
      url: permalink,
      reply: { ok: false, error: 'ratelimited' },
      error: new ConnectorError('rate_limited', 'ratelimited', 'ratelimited'),
    },
    {
      name: 'refused without one',
      url: permalink,
      reply: { ok: false },
      error: new ConnectorError('bad_answer', 'Failed to send Slack reply'),
    },
    {
      name: 'an empty reply',
      url: permalink,
      reply: null,
      error: new ConnectorError('bad_answer', 'Failed to send Slack reply'),
    },
    {
      name: 'an error that is not a text',
      url: permalink,
      reply: { ok: false, error: { code: 1 } },
      error: new ConnectorError('bad_answer', 'Failed to send Slack reply'),
    },
  ])('fails when $name', async ({ url, reply, error }) => {
    slackHost(() => reply);
    await expect(slackConnector.sendReply?.(mention({ url }), 'On it')).rejects.toEqual(error);
  });
});

describe('resolveSlackUserNames', () => {
  it.each([
    {
      name: 'display name first',
      reply: {
        ok: true,
        user: { profile: { display_name: 'Dana' }, real_name: 'Dana Reyes', name: 'dana' },
      },
      label: 'Dana',
    },
    {
      name: 'empty display name: real name',
      reply: {
        ok: true,
        user: { profile: { display_name: '' }, real_name: 'Dana Reyes', name: 'dana' },
      },
      label: 'Dana Reyes',
    },
    {
      name: 'null display name: real name',
      reply: { ok: true, user: { profile: { display_name: null }, real_name: 'Dana Reyes' } },
      label: 'Dana Reyes',
    },
    {
      name: 'only the handle',
      reply: { ok: true, user: { profile: { display_name: '' }, real_name: '', name: 'dana' } },
      label: 'dana',
    },
    { name: 'nothing to show: the id', reply: { ok: true, user: { id: 'U0X' } }, label: 'U0X' },
    { name: 'ok without a user', reply: { ok: true }, label: undefined },
    { name: 'not ok', reply: { ok: false, error: 'user_not_found' }, label: undefined },
    { name: 'an empty reply', reply: null, label: undefined },
  ])('$name', async ({ reply, label }) => {
    slackHost(() => reply);
    const names = await resolveSlackUserNames(['U0X'], record);
    expect(names.get('U0X')).toBe(label);
    expect(log).not.toHaveBeenCalled();
  });

  it('names the user themself "you" without asking', async () => {
    const calls = slackHost(() => null);
    expect(await resolveSlackUserNames(['U0ME', 'U0ME'], record)).toEqual(
      new Map([['U0ME', 'you']]),
    );
    expect(calls).toEqual([]);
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
            '&user_scope=search%3Aread%2Cchannels%3Ahistory%2Cgroups%3Ahistory%2Cim%3Ahistory' +
            '%2Cmpim%3Ahistory%2Cusers%3Aread%2Cchat%3Awrite' +
            '&redirect_uri=http%3A%2F%2F127.0.0.1%3A17652%2Fcallback' +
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
          '&redirect_uri=http%3A%2F%2F127.0.0.1%3A17652%2Fcallback' +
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
