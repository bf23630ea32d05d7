// The Outlook connector against a fake host: token freshness, the mail query, replies and sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../store/types';
import { fakeBridge } from '../test-support/fakeBridge';
import { signInHost } from '../test-support/signInHost';
import { ConnectorError } from './errors';
import {
  accountFromIdToken,
  outlookConnector,
  outlookMention,
  type OutlookTokenRecord,
} from './outlook';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const NOW = Date.parse('2024-05-01T09:00:00.000Z');
const at = (ms: number) => new Date(NOW + ms).toISOString();
const graph = 'http://127.0.0.1:17702/v1.0';
const tokenUrl = 'http://127.0.0.1:17702/common/oauth2/v2.0/token';
const scope =
  'openid profile offline_access https://graph.microsoft.com/Mail.Read ' +
  'https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read';
const mailList =
  `${graph}/me/mailFolders/inbox/messages?%24filter=isRead+eq+false` +
  '&%24orderby=receivedDateTime+desc&%24top=20' +
  '&%24select=id%2Csubject%2Cfrom%2CbodyPreview%2CwebLink%2CreceivedDateTime%2CconversationId';

const record: OutlookTokenRecord = {
  accessToken: 'at-old',
  refreshToken: 'rt-old',
  expiresAt: at(3_600_000),
  accountEmail: 'ada@example.com',
};

function idToken(claims: Record<string, unknown>): string {
  const payload = Buffer.from(JSON.stringify(claims), 'utf8').toString('base64url');
  return `eyJhbGciOiJSUzI1NiJ9.${payload}.c2ln`;
}

type Route = (args: Record<string, unknown>) => unknown;
// A host holding `stored` as the Outlook token record; the token endpoint and Graph answer by route.
function outlookHost(
  routes: { token?: Route; graph?: Route },
  stored: string | null = JSON.stringify(record),
) {
  return fakeBridge((name, args) => {
    if (name === 'keychain_get') return stored;
    if (name === 'http_post_form') return routes.token ? routes.token(args) : null;
    if (name.startsWith('http_')) return routes.graph ? routes.graph(args) : { value: [] };
    return null;
  });
}

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const fetchOutlook = () => outlookConnector.fetchMentions({ connectorId: 'outlook', value: null });
// The delivered mentions; a refused item fails the test.
const mentions = async () =>
  (await fetchOutlook()).map((item) => {
    if ('refused' in item) throw item.refused;
    return item.mention;
  });

describe('Outlook token freshness', () => {
  const refreshed = { access_token: 'at-new', refresh_token: 'rt-new', expires_in: 3599 };
  it.each([
    { name: 'expires in 59 s', stored: { expiresAt: at(59_000) }, refresh: true },
    { name: 'expires in exactly 60 s', stored: { expiresAt: at(60_000) }, refresh: true },
    { name: 'expires in 61 s', stored: { expiresAt: at(61_000) }, refresh: false },
    { name: 'expired an hour ago', stored: { expiresAt: at(-3_600_000) }, refresh: true },
    { name: 'unreadable expiry', stored: { expiresAt: 'next Tuesday' }, refresh: true },
    { name: 'no expiry at all', stored: { expiresAt: undefined }, refresh: true },
    { name: 'expiry of the wrong type', stored: { expiresAt: 1714554000000 }, refresh: true },
    {
      name: 'expired, no refresh token',
      stored: { expiresAt: at(-3_600_000), refreshToken: undefined },
      refresh: false,
    },
    {
      name: 'unreadable expiry, no refresh token',
      stored: { expiresAt: 'soon', refreshToken: undefined },
      refresh: false,
    },
  ])('$name: refreshed first is $refresh', async ({ stored, refresh }) => {
    const calls = outlookHost({ token: () => refreshed }, JSON.stringify({ ...record, ...stored }));
    await fetchOutlook();
    const forms = calls.filter((call) => call.name === 'http_post_form');
    const list = calls.find((call) => call.name === 'http_get_json');
    expect(forms).toHaveLength(refresh ? 1 : 0);
    expect(list?.args.bearerToken).toBe(refresh ? 'at-new' : 'at-old');
  });

  it('refreshes with the refresh token and stores the new record before reading mail', async () => {
    const calls = outlookHost(
      {
        token: () => ({
          access_token: 'at-new',
          refresh_token: 'rt-new',
          expires_in: 3599,
          id_token: idToken({ preferred_username: 'ada@contoso.com' }),
        }),
      },
      JSON.stringify({ ...record, expiresAt: at(30_000) }),
    );
    await fetchOutlook();
    expect(calls.map((call) => call.name)).toEqual([
      'keychain_get',
      'http_post_form',
      'keychain_set',
      'http_get_json',
    ]);
    expect(calls[1]?.args).toEqual({
      url: tokenUrl,
      bearerToken: null,
      form: {
        client_id: '7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a',
        scope,
        refresh_token: 'rt-old',
        grant_type: 'refresh_token',
      },
    });
    expect(JSON.parse(String(calls[2]?.args.secret))).toEqual({
      accessToken: 'at-new',
      refreshToken: 'rt-new',
      expiresAt: at(3_599_000),
      accountEmail: 'ada@contoso.com',
    });
    expect(calls[2]?.args).toMatchObject({ service: 'pellora-outlook', account: 'oauth-token' });
  });

  it.each([
    {
      name: 'no new refresh token keeps the one used',
      reply: { access_token: 'at-new', expires_in: 600 },
      stored: { refreshToken: 'rt-old', expiresAt: at(600_000), accountEmail: 'ada@example.com' },
    },
    {
      name: 'no ID token keeps the stored account label',
      reply: { access_token: 'at-new', refresh_token: 'rt-new' },
      stored: { refreshToken: 'rt-new', expiresAt: at(3_600_000), accountEmail: 'ada@example.com' },
    },
    {
      name: 'a lifetime sent as text',
      reply: { access_token: 'at-new', expires_in: '7200' },
      stored: { refreshToken: 'rt-old', expiresAt: at(7_200_000), accountEmail: 'ada@example.com' },
    },
    {
      name: 'an unusable lifetime gives an hour',
      reply: { access_token: 'at-new', expires_in: 'soon' },
      stored: { refreshToken: 'rt-old', expiresAt: at(3_600_000), accountEmail: 'ada@example.com' },
    },
  ])('refresh reply with $name', async ({ reply, stored }) => {
    const calls = outlookHost(
      { token: () => reply },
      JSON.stringify({ ...record, expiresAt: at(0) }),
    );
    await fetchOutlook();
    const secret = calls.find((call) => call.name === 'keychain_set')?.args.secret;
    expect(JSON.parse(String(secret))).toEqual({ accessToken: 'at-new', ...stored });
  });

  const refreshFailed = new ConnectorError(
    'bad_answer',
    'Failed to refresh the Outlook connection',
  );
  it.each([
    {
      name: 'its description',
      reply: {
        error: 'invalid_grant',
        error_description: 'AADSTS70008: The refresh token has expired.',
      },
      error: new ConnectorError(
        'sign_in_expired',
        'AADSTS70008: The refresh token has expired.',
        'invalid_grant',
      ),
    },
    {
      name: 'its code',
      reply: { error: 'invalid_grant' },
      error: new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    },
    {
      name: 'another code',
      reply: { error: 'temporarily_unavailable' },
      error: new ConnectorError(
        'provider_error',
        'temporarily_unavailable',
        'temporarily_unavailable',
      ),
    },
    { name: 'our text', reply: {}, error: refreshFailed },
    { name: 'our text', reply: null, error: refreshFailed },
    { name: 'our text', reply: { access_token: 42 }, error: refreshFailed },
    {
      name: 'the decoder’s text',
      reply: { access_token: 'at-new', id_token: 'not-a-jwt' },
      error: new ConnectorError('bad_answer', 'Malformed JWT: no payload segment'),
    },
    {
      name: 'the host’s text',
      reply: () => Promise.reject('expected value at line 1 column 1'),
      error: 'expected value at line 1 column 1',
    },
  ])(
    'a failed refresh fails fetch and reply with $name and keeps the record',
    async ({ reply, error }) => {
      const calls = outlookHost(
        { token: () => (typeof reply === 'function' ? reply() : reply) },
        JSON.stringify({ ...record, expiresAt: at(0) }),
      );
      await expect(fetchOutlook()).rejects.toEqual(error);
      await expect(outlookConnector.sendReply?.(mention(), 'On it')).rejects.toEqual(error);
      expect(calls.map((call) => call.name)).not.toContain('keychain_set');
      expect(calls.map((call) => call.name)).not.toContain('http_get_json');
    },
  );
});

describe('accountFromIdToken', () => {
  it.each([
    { name: 'no token', token: undefined, label: 'Outlook' },
    { name: 'null', token: null, label: 'Outlook' },
    {
      name: 'preferred username first',
      token: idToken({ preferred_username: 'ada@contoso.com', name: 'Ada Lovelace' }),
      label: 'ada@contoso.com',
    },
    { name: 'only a name', token: idToken({ name: 'Ada Lovelace' }), label: 'Ada Lovelace' },
    {
      name: 'a null preferred username',
      token: idToken({ preferred_username: null, name: 'Ada' }),
      label: 'Ada',
    },
    {
      name: 'an empty preferred username is still one',
      token: idToken({ preferred_username: '', name: 'Ada' }),
      label: '',
    },
    { name: 'neither', token: idToken({ sub: 'x' }), label: 'Outlook' },
    { name: 'non-ASCII', token: idToken({ name: 'Zoë Ñúñez' }), label: 'Zoë Ñúñez' },
  ])('$name', ({ token, label }) => {
    expect(accountFromIdToken(token)).toBe(label);
  });

  it('fails on a malformed token', () => {
    expect(() => accountFromIdToken('just-one-piece')).toThrow(
      new ConnectorError('bad_answer', 'Malformed JWT: no payload segment'),
    );
  });
});

describe('Outlook fetchMentions', () => {
  const message = {
    id: 'AAMkAD/x+y=',
    subject: 'Quarterly numbers',
    from: { emailAddress: { name: 'Grace Hopper', address: 'grace@example.com' } },
    bodyPreview: 'Could you look at the draft?',
    webLink: 'https://outlook.office365.com/owa/?ItemID=AAMkAD',
    receivedDateTime: '2024-05-01T08:59:00Z',
    conversationId: 'AAQkAD',
  };

  it('asks Graph for one page of unread inbox mail with the fresh token', async () => {
    const calls = outlookHost({ graph: () => ({ value: [message] }) });
    const items = await fetchOutlook();
    expect(calls).toEqual([
      { name: 'keychain_get', args: { service: 'pellora-outlook', account: 'oauth-token' } },
      { name: 'http_get_json', args: { url: mailList, bearerToken: 'at-old' } },
    ]);
    expect(items).toStrictEqual([
      {
        mention: {
          id: 'outlook-AAMkAD/x+y=',
          connectorId: 'outlook',
          source: 'outlook',
          author: 'Grace Hopper',
          contextTitle: 'Quarterly numbers',
          snippet: 'Could you look at the draft?',
          fullContext: 'Could you look at the draft?',
          url: 'https://outlook.office365.com/owa/?ItemID=AAMkAD',
          urgencyBucket: 'today',
          threadId: 'AAQkAD',
          status: 'new',
          // Graph's own time, kept as it sent it.
          createdAt: '2024-05-01T08:59:00Z',
          updatedAt: '2024-05-01T09:00:00.000Z',
        },
        replyTarget: { messageId: 'AAMkAD/x+y=' },
      },
    ]);
  });

  it.each([
    {
      name: 'empty subject',
      change: { subject: '' },
      expected: { contextTitle: '(no subject)' },
    },
    {
      name: 'null subject',
      change: { subject: null },
      expected: { contextTitle: '(no subject)' },
    },
    {
      name: 'empty sender name',
      change: { from: { emailAddress: { name: '', address: 'grace@example.com' } } },
      expected: { author: 'grace@example.com' },
    },
    {
      name: 'neither name nor address',
      change: { from: { emailAddress: { name: '', address: '' } } },
      expected: { author: 'Unknown sender' },
    },
    { name: 'no sender', change: { from: null }, expected: { author: 'Unknown sender' } },
    {
      name: 'no preview',
      change: { bodyPreview: null },
      expected: { snippet: '', fullContext: '' },
    },
    { name: 'no link', change: { webLink: undefined }, expected: { url: '' } },
  ])('fills in for $name', async ({ change, expected }) => {
    outlookHost({ graph: () => ({ value: [{ ...message, ...change }] }) });
    const [mention] = await mentions();
    expect(mention).toMatchObject(expected);
  });

  it.each([
    {
      name: 'a Graph error',
      reply: {
        error: { code: 'InvalidAuthenticationToken', message: 'Access token has expired.' },
      },
      logged: 'Access token has expired.',
    },
    {
      name: 'an error without a message',
      reply: { error: { code: 'x' } },
      logged: 'unknown error',
    },
    { name: 'an empty reply', reply: null, logged: 'unknown error' },
    { name: 'a value that is not a list', reply: { value: {} }, logged: 'unknown error' },
  ])('logs $name and gives no items', async ({ reply, logged }) => {
    outlookHost({ graph: () => reply });
    expect(await fetchOutlook()).toEqual([]);
    expect(log).toHaveBeenCalledWith('Microsoft Graph mail fetch failed:', logged);
  });

  it('uses an expired record without a refresh token as it is and logs what Graph says', async () => {
    const calls = outlookHost(
      {
        graph: () => ({ error: { message: 'Lifetime validation failed, the token is expired.' } }),
      },
      JSON.stringify({ ...record, refreshToken: undefined, expiresAt: at(-1) }),
    );
    expect(await fetchOutlook()).toEqual([]);
    expect(calls.map((call) => call.name)).toEqual(['keychain_get', 'http_get_json']);
    expect(log).toHaveBeenCalledWith(
      'Microsoft Graph mail fetch failed:',
      'Lifetime validation failed, the token is expired.',
    );
  });

  it('a token record without an access token fails the fetch until connected again', async () => {
    const calls = outlookHost({}, '{"refreshToken":"rt"}');
    await expect(fetchOutlook()).rejects.toEqual(
      new ConnectorError(
        'sign_in_expired',
        'The saved Outlook sign-in cannot be read; connect Outlook again',
      ),
    );
    expect(calls.every((call) => call.name === 'keychain_get')).toBe(true);
  });
});

describe('Outlook mapper', () => {
  const message = {
    id: 'AAMkAD/x+y=',
    subject: 'Quarterly numbers',
    from: { emailAddress: { name: 'Grace Hopper', address: 'grace@example.com' } },
    bodyPreview: 'Could you look at the draft?',
    webLink: 'https://outlook.office365.com/owa/?ItemID=AAMkAD',
    receivedDateTime: '2024-05-01T08:59:00Z',
    conversationId: 'AAQkAD',
  };

  it('keeps a message without a conversation out of every thread', () => {
    const item = outlookMention({ ...message, conversationId: undefined }, new Date(NOW));
    expect('mention' in item && item.mention).not.toHaveProperty('threadId');
  });

  it.each([
    {
      name: 'without an id',
      change: { id: undefined },
      error: 'Microsoft Graph returned a message without an id',
    },
    {
      name: 'without a receive time, which the store needs',
      change: { receivedDateTime: undefined },
      error: 'Microsoft Graph returned a message without a receive time',
    },
  ])('refuses a message $name', ({ change, error }) => {
    expect(outlookMention({ ...message, ...change }, new Date(NOW))).toEqual({
      refused: new ConnectorError('bad_answer', error),
    });
  });
});

function mention(overrides: Partial<Mention> = {}): Mention {
  return {
    id: 'outlook-AAMkAD',
    connectorId: 'outlook',
    source: 'outlook',
    author: 'Grace Hopper',
    contextTitle: 'Quarterly numbers',
    snippet: 'x',
    fullContext: 'x',
    url: 'https://outlook.office365.com/owa/?ItemID=AAMkAD',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T08:59:00Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
    ...overrides,
  };
}

describe('Outlook sendReply', () => {
  it.each([
    { id: 'outlook-AAMkAD', path: 'AAMkAD' },
    { id: 'outlook-AAMk/AD+b==', path: 'AAMk%2FAD%2Bb%3D%3D' },
    { id: 'outlook-a b?c#d&e%', path: 'a%20b%3Fc%23d%26e%25' },
    { id: 'AAMkAD', path: 'AAMkAD' },
    { id: 'outlook-outlook-x', path: 'outlook-x' },
  ])('replies to $id as one path segment', async ({ id, path }) => {
    const calls = outlookHost({ graph: () => null });
    await outlookConnector.sendReply?.(mention({ id }), 'Thanks — on it');
    expect(calls.at(-1)).toEqual({
      name: 'http_post_json',
      args: {
        url: `${graph}/me/messages/${path}/reply`,
        bearerToken: 'at-old',
        body: { comment: 'Thanks — on it' },
      },
    });
  });

  it.each([
    { name: 'an empty reply', reply: null, error: undefined },
    { name: 'a body without an error', reply: {}, error: undefined },
    {
      name: 'a Graph error',
      reply: {
        error: { code: 'ErrorItemNotFound', message: 'The specified object was not found.' },
      },
      error: new ConnectorError(
        'provider_error',
        'The specified object was not found.',
        'ErrorItemNotFound',
      ),
    },
    {
      name: 'an expired token',
      reply: { error: { code: 'InvalidAuthenticationToken', message: 'Token expired.' } },
      error: new ConnectorError('sign_in_expired', 'Token expired.', 'InvalidAuthenticationToken'),
    },
    {
      name: 'throttling',
      reply: { error: { code: 'TooManyRequests', message: 'Slow down.' } },
      error: new ConnectorError('rate_limited', 'Slow down.', 'TooManyRequests'),
    },
    {
      name: 'an error without a message',
      reply: { error: { code: 'x' } },
      error: new ConnectorError('provider_error', 'Failed to send Outlook reply', 'x'),
    },
    {
      name: 'an error as text',
      reply: { error: 'bad' },
      error: new ConnectorError('bad_answer', 'Failed to send Outlook reply'),
    },
  ])('$name', async ({ reply, error }) => {
    outlookHost({ graph: () => reply });
    const sent = outlookConnector.sendReply?.(mention(), 'On it');
    if (error) await expect(sent).rejects.toEqual(error);
    else await expect(sent).resolves.toBeUndefined();
  });

  it('refreshes a token about to expire before replying', async () => {
    const calls = outlookHost(
      { token: () => ({ access_token: 'at-new' }), graph: () => null },
      JSON.stringify({ ...record, expiresAt: at(10_000) }),
    );
    await outlookConnector.sendReply?.(mention(), 'On it');
    expect(calls.at(-1)?.args.bearerToken).toBe('at-new');
  });
});

describe('Outlook connect', () => {
  beforeEach(() => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T>(array: T): T => array);
  });
  const state = 'AAAAAAAAAAAAAAAAAAAAAA';
  const verifier = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
  const challenge = 'DwBzhbb51LfusnSGBa_hqYSgo7-j8BTQnip4TOnlzRo';

  it('opens the authorise page, exchanges the code through the host and stores the token', async () => {
    const { calls } = signInHost({
      answer: () => ({
        access_token: 'at-new',
        refresh_token: 'rt-new',
        expires_in: 3599,
        id_token: idToken({ preferred_username: 'ada@contoso.com' }),
      }),
    });
    expect(await outlookConnector.connect()).toEqual({
      connectorId: 'outlook',
      connectedAs: 'ada@contoso.com',
    });
    expect(calls).toEqual([
      { name: 'await_oauth_callback', args: { port: 17653 } },
      {
        name: 'plugin:opener|open_url',
        args: {
          url:
            'http://127.0.0.1:17702/common/oauth2/v2.0/authorize' +
            '?client_id=7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a&response_type=code' +
            '&redirect_uri=http%3A%2F%2Flocalhost%3A17653%2Fcallback&response_mode=query' +
            '&scope=openid+profile+offline_access+https%3A%2F%2Fgraph.microsoft.com%2FMail.Read' +
            '+https%3A%2F%2Fgraph.microsoft.com%2FMail.Send+https%3A%2F%2Fgraph.microsoft.com%2FUser.Read' +
            `&state=${state}&code_challenge=${challenge}&code_challenge_method=S256`,
        },
      },
      {
        name: 'http_post_form',
        args: {
          url: tokenUrl,
          bearerToken: null,
          form: {
            client_id: '7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a',
            scope,
            code: 'the-code',
            redirect_uri: 'http://localhost:17653/callback',
            grant_type: 'authorization_code',
            code_verifier: verifier,
          },
        },
      },
      {
        name: 'keychain_set',
        args: {
          service: 'pellora-outlook',
          account: 'oauth-token',
          secret: JSON.stringify({
            accessToken: 'at-new',
            expiresAt: at(3_599_000),
            accountEmail: 'ada@contoso.com',
            refreshToken: 'rt-new',
          }),
        },
      },
    ]);
  });

  it('without an ID token, refresh token or lifetime: "Outlook", no refresh token, an hour', async () => {
    const { calls } = signInHost({ answer: () => ({ access_token: 'at-new' }) });
    expect(await outlookConnector.connect()).toEqual({
      connectorId: 'outlook',
      connectedAs: 'Outlook',
    });
    expect(JSON.parse(String(calls.at(-1)?.args.secret))).toEqual({
      accessToken: 'at-new',
      expiresAt: at(3_600_000),
      accountEmail: 'Outlook',
    });
  });

  const failed = new ConnectorError('bad_answer', 'Microsoft OAuth exchange failed');
  it.each([
    {
      name: 'the description',
      reply: { error: 'invalid_grant', error_description: 'AADSTS54005: code already redeemed.' },
      error: new ConnectorError(
        'sign_in_expired',
        'AADSTS54005: code already redeemed.',
        'invalid_grant',
      ),
    },
    {
      name: 'the code',
      reply: { error: 'invalid_client' },
      error: new ConnectorError('provider_error', 'invalid_client', 'invalid_client'),
    },
    { name: 'our text', reply: {}, error: failed },
    { name: 'our text', reply: null, error: failed },
    { name: 'our text', reply: { access_token: '' }, error: failed },
    {
      name: 'the decoder’s text',
      reply: { access_token: 'at-new', id_token: 'no-dots' },
      error: new ConnectorError('bad_answer', 'Malformed JWT: no payload segment'),
    },
  ])('a failed exchange stores nothing and reports $name', async ({ reply, error }) => {
    const { calls } = signInHost({ answer: () => reply });
    await expect(outlookConnector.connect()).rejects.toEqual(error);
    expect(calls.map((call) => call.name)).not.toContain('keychain_set');
  });
});
