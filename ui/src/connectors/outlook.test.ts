// The Outlook connector against a fake host: token freshness and renewal, the paged mail query,
// the mapper, replies and sign-in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import type { Mention } from '../store/types';
import { fakeBridge, HostFailure } from '../test-support/fakeBridge';
import { signInHost } from '../test-support/signInHost';
import { ConnectorError } from './errors';
import { clearWaits } from './http';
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
// receivedDateTime leads the filter because it leads the order (Graph's InefficientFilter rule).
const mailList =
  `${graph}/me/mailFolders/inbox/messages` +
  '?%24filter=receivedDateTime+ge+1900-01-01T00%3A00%3A00Z+and+isRead+eq+false' +
  '&%24orderby=receivedDateTime+desc&%24top=50' +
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

const answer = (body: unknown, status = 200): HttpAnswer => ({ status, headers: {}, body });
const expired = answer(
  { error: { code: 'InvalidAuthenticationToken', message: 'Access token has expired.' } },
  401,
);

type Route = (args: Record<string, unknown>) => unknown;
// A host holding `stored` as the Outlook token record; the token endpoint and Graph answer by
// route, each with a whole HTTP answer.
function outlookHost(
  routes: { token?: Route; graph?: Route },
  stored: string | null = JSON.stringify(record),
) {
  return fakeBridge((name, args) => {
    if (name === 'keychain_get') return stored;
    if (name !== 'http_request') return null;
    if (args.url === tokenUrl) return routes.token ? routes.token(args) : answer(null, 400);
    return routes.graph ? routes.graph(args) : answer({ value: [] });
  });
}
const named = (calls: { name: string; args: Record<string, unknown> }[], url: string) =>
  calls.filter((call) => call.name === 'http_request' && String(call.args.url).startsWith(url));

let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  clearWaits();
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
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

const message = {
  id: 'AAMkAD/x+y=',
  subject: 'Quarterly numbers',
  from: { emailAddress: { name: 'Grace Hopper', address: 'grace@example.com' } },
  bodyPreview: 'Could you look at the draft?',
  webLink: 'https://outlook.office365.com/owa/?ItemID=AAMkAD',
  receivedDateTime: '2024-05-01T08:59:00Z',
  conversationId: 'AAQkAD',
};

describe('Outlook token freshness', () => {
  const refreshed = answer({ access_token: 'at-new', refresh_token: 'rt-new', expires_in: 3599 });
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
  ])('$name: refreshed first is $refresh', async ({ stored, refresh }) => {
    const calls = outlookHost({ token: () => refreshed }, JSON.stringify({ ...record, ...stored }));
    await fetchOutlook();
    expect(named(calls, tokenUrl)).toHaveLength(refresh ? 1 : 0);
    expect(named(calls, graph)[0]?.args.bearerToken).toBe(refresh ? 'at-new' : 'at-old');
  });

  it('refreshes with the refresh token and stores the new record before reading mail', async () => {
    const calls = outlookHost(
      {
        token: () =>
          answer({
            access_token: 'at-new',
            refresh_token: 'rt-new',
            expires_in: 3599,
            id_token: idToken({ preferred_username: 'ada@contoso.com' }),
          }),
      },
      JSON.stringify({ ...record, expiresAt: at(30_000) }),
    );
    await fetchOutlook();
    // The record is read again right before the renewal, in case another sync renewed it.
    expect(calls.map((call) => call.name)).toEqual([
      'keychain_get',
      'keychain_get',
      'http_request',
      'keychain_set',
      'http_request',
    ]);
    expect(calls[2]?.args).toEqual({
      method: 'POST',
      url: tokenUrl,
      form: {
        client_id: '7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a',
        scope,
        refresh_token: 'rt-old',
        grant_type: 'refresh_token',
      },
      maxBytes: 256 * 1024,
    });
    expect(JSON.parse(String(calls[3]?.args.secret))).toEqual({
      accessToken: 'at-new',
      refreshToken: 'rt-new',
      expiresAt: at(3_599_000),
      accountEmail: 'ada@contoso.com',
    });
    expect(calls[3]?.args).toMatchObject({ service: 'pellora-outlook', account: 'oauth-token' });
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
      name: 'an unreadable ID token keeps the stored account label',
      reply: { access_token: 'at-new', id_token: 'not-a-jwt' },
      stored: { refreshToken: 'rt-old', expiresAt: at(3_600_000), accountEmail: 'ada@example.com' },
    },
    {
      name: 'a lifetime sent as text',
      reply: { access_token: 'at-new', expires_in: '7200' },
      stored: { refreshToken: 'rt-old', expiresAt: at(7_200_000), accountEmail: 'ada@example.com' },
    },
  ])('refresh reply with $name', async ({ reply, stored }) => {
    const calls = outlookHost(
      { token: () => answer(reply) },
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
      reply: answer(
        {
          error: 'invalid_grant',
          error_description: 'AADSTS70008: The refresh token has expired.',
        },
        400,
      ),
      error: new ConnectorError(
        'sign_in_expired',
        'AADSTS70008: The refresh token has expired.',
        'invalid_grant',
      ),
    },
    {
      name: 'another code',
      reply: answer({ error: 'temporarily_unavailable' }, 400),
      error: new ConnectorError(
        'provider_error',
        'temporarily_unavailable',
        'temporarily_unavailable',
      ),
    },
    { name: 'our text', reply: answer({}), error: refreshFailed },
    { name: 'our text', reply: answer({ access_token: 42 }), error: refreshFailed },
    {
      name: 'our text and the status',
      reply: answer(null, 503),
      error: new ConnectorError(
        'bad_answer',
        'Failed to refresh the Outlook connection (status 503)',
      ),
    },
    {
      name: 'the host’s failure in words',
      reply: () => Promise.reject(new HostFailure('http.unreachable', 'error sending request')),
      error: new ConnectorError(
        'unreachable',
        'Pellora could not reach Outlook',
        'error sending request',
      ),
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
      expect(named(calls, graph)).toHaveLength(0);
    },
  );
});

describe('Outlook after Graph refuses the token', () => {
  const renewed = answer({ access_token: 'at-new', refresh_token: 'rt-new', expires_in: 3599 });

  it('renews it once, stores it and reads the mail again with the new token', async () => {
    const calls = outlookHost({
      token: () => renewed,
      graph: (args) => (args.bearerToken === 'at-old' ? expired : answer({ value: [message] })),
    });
    expect(await mentions()).toHaveLength(1);
    expect(calls.map((call) => [call.name, call.args.bearerToken ?? call.args.url])).toEqual([
      ['keychain_get', undefined],
      ['http_request', 'at-old'],
      ['keychain_get', undefined],
      ['http_request', tokenUrl],
      ['keychain_set', undefined],
      ['http_request', 'at-new'],
    ]);
    expect(named(calls, tokenUrl)[0]?.args.form).toMatchObject({ refresh_token: 'rt-old' });
  });

  it('renews and sends the reply again, once', async () => {
    const calls = outlookHost({
      token: () => renewed,
      graph: (args) => (args.bearerToken === 'at-old' ? expired : answer(null, 202)),
    });
    await outlookConnector.sendReply?.(mention(), 'On it');
    expect(named(calls, `${graph}/me/messages/`).map((call) => call.args.bearerToken)).toEqual([
      'at-old',
      'at-new',
    ]);
  });

  const signInExpired = new ConnectorError(
    'sign_in_expired',
    'Outlook sign-in has expired; connect Outlook again',
  );
  it.each([
    { name: 'the renewed token is refused too', stored: record, tokenCalls: 1 },
    {
      name: 'there is no refresh token',
      stored: { ...record, refreshToken: undefined },
      tokenCalls: 0,
    },
  ])('asks the user to connect again when $name', async ({ stored, tokenCalls }) => {
    const calls = outlookHost(
      { token: () => renewed, graph: () => expired },
      JSON.stringify(stored),
    );
    await expect(fetchOutlook()).rejects.toEqual(signInExpired);
    expect(named(calls, tokenUrl)).toHaveLength(tokenCalls);
    expect(named(calls, graph)).toHaveLength(tokenCalls + 1);
  });
});

describe('accountFromIdToken', () => {
  it.each([
    { name: 'no token', token: undefined, label: undefined },
    { name: 'null', token: null, label: undefined },
    {
      name: 'preferred username first',
      token: idToken({ preferred_username: 'ada@contoso.com', name: 'Ada Lovelace' }),
      label: 'ada@contoso.com',
    },
    { name: 'only a name', token: idToken({ name: 'Ada Lovelace' }), label: 'Ada Lovelace' },
    {
      name: 'an empty preferred username',
      token: idToken({ preferred_username: '', name: 'Ada' }),
      label: 'Ada',
    },
    { name: 'neither', token: idToken({ sub: 'x' }), label: undefined },
    { name: 'non-ASCII', token: idToken({ name: 'Zoë Ñúñez' }), label: 'Zoë Ñúñez' },
    { name: 'one piece only', token: 'just-one-piece', label: undefined },
    { name: 'a payload that is not JSON', token: 'a.bm90IGpzb24.c', label: undefined },
  ])('$name gives $label', ({ token, label }) => {
    expect(accountFromIdToken(token)).toBe(label);
  });
});

describe('Outlook fetchMentions', () => {
  it('asks Graph for the unread inbox, newest first, with the fresh token', async () => {
    const calls = outlookHost({ graph: () => answer({ value: [message] }) });
    const items = await fetchOutlook();
    expect(calls).toEqual([
      { name: 'keychain_get', args: { service: 'pellora-outlook', account: 'oauth-token' } },
      {
        name: 'http_request',
        args: { method: 'GET', url: mailList, bearerToken: 'at-old', maxBytes: 4 * 1024 * 1024 },
      },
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
          createdAt: '2024-05-01T08:59:00.000Z',
          updatedAt: '2024-05-01T09:00:00.000Z',
        },
        replyTarget: { messageId: 'AAMkAD/x+y=' },
      },
    ]);
  });

  it('follows each next link as Graph sent it, in order, until there is none', async () => {
    const next = (n: number) => `${graph}/me/mailFolders/inbox/messages?%24top=50&%24skip=${n}`;
    const pages: Record<string, unknown> = {
      [mailList]: { value: [{ ...message, id: 'a' }], '@odata.nextLink': next(50) },
      [next(50)]: { value: [{ ...message, id: 'b' }], '@odata.nextLink': next(100) },
      [next(100)]: { value: [{ ...message, id: 'c' }] },
    };
    const calls = outlookHost({ graph: (args) => answer(pages[String(args.url)]) });
    expect((await mentions()).map((m) => m.id)).toEqual(['outlook-a', 'outlook-b', 'outlook-c']);
    expect(named(calls, graph).map((call) => call.args.url)).toEqual(Object.keys(pages));
    expect(warn).not.toHaveBeenCalled();
  });

  it('stops after ten pages of fifty and says the oldest were left out', async () => {
    let served = 0;
    const calls = outlookHost({
      graph: () => {
        served += 1;
        const value = Array.from({ length: 50 }, (_, i) => ({ ...message, id: `m${served}-${i}` }));
        return answer({ value, '@odata.nextLink': `${graph}/me/messages?%24skip=${served * 50}` });
      },
    });
    expect(await fetchOutlook()).toHaveLength(500);
    expect(named(calls, graph)).toHaveLength(10);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('the oldest left out'));
  });

  it.each([
    'https://evil.example/v1.0/me/messages?%24skip=10',
    'http://127.0.0.1:17702/other/me/messages',
    'not a url',
  ])('refuses a next link outside Graph, %s, without sending the token there', async (link) => {
    const calls = outlookHost({
      graph: () => answer({ value: [message], '@odata.nextLink': link }),
    });
    await expect(fetchOutlook()).rejects.toMatchObject({ code: 'bad_answer' });
    expect(calls.filter((call) => call.name === 'http_request')).toHaveLength(1);
  });

  it.each([
    { name: 'empty subject', change: { subject: '' }, expected: { contextTitle: '(no subject)' } },
    { name: 'null subject', change: { subject: null }, expected: { contextTitle: '(no subject)' } },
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
    {
      name: 'a time with an offset and a fraction',
      change: { receivedDateTime: '2024-05-01T10:59:00.1234567+02:00' },
      expected: { createdAt: '2024-05-01T08:59:00.123Z' },
    },
  ])('fills in for $name', async ({ change, expected }) => {
    outlookHost({ graph: () => answer({ value: [{ ...message, ...change }] }) });
    const [mention] = await mentions();
    expect(mention).toMatchObject(expected);
  });

  it('delivers the messages around one it cannot read, and refuses that one by its id', async () => {
    outlookHost({
      graph: () =>
        answer({
          value: [
            { ...message, id: 'first' },
            { ...message, id: 'no-time', receivedDateTime: undefined },
            { ...message, id: 'last' },
          ],
        }),
    });
    const items = await fetchOutlook();
    expect(
      items.map((item) => ('refused' in item ? `refused ${item.itemId}` : item.mention.id)),
    ).toEqual(['outlook-first', 'refused no-time', 'outlook-last']);
  });

  it.each([
    {
      name: 'Graph’s error',
      reply: answer({ error: { code: 'ErrorAccessDenied', message: 'Access is denied.' } }, 403),
      error: new ConnectorError('provider_error', 'Access is denied.', 'ErrorAccessDenied'),
    },
    {
      name: 'a status and no words',
      reply: answer(null, 503),
      error: new ConnectorError(
        'provider_error',
        'Outlook could not read your mail: Microsoft Graph answered with status 503',
        '503',
      ),
    },
    {
      name: 'a success without the list',
      reply: answer({ value: {} }),
      error: new ConnectorError('bad_answer', 'Microsoft Graph answered without the mail list'),
    },
  ])('fails the fetch with $name', async ({ reply, error }) => {
    outlookHost({ graph: () => reply });
    await expect(fetchOutlook()).rejects.toEqual(error);
  });

  it('without a token record yields nothing and calls nothing', async () => {
    const calls = outlookHost({}, null);
    expect(await fetchOutlook()).toEqual([]);
    expect(calls.map((call) => call.name)).toEqual(['keychain_get']);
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
  it('keeps a message without a conversation out of every thread', () => {
    const item = outlookMention({ ...message, conversationId: undefined }, new Date(NOW));
    expect('mention' in item && item.mention).not.toHaveProperty('threadId');
  });

  it.each([
    {
      name: 'without an id',
      change: { id: undefined },
      refused: {
        refused: new ConnectorError(
          'bad_answer',
          'Microsoft Graph returned a message without an id',
        ),
      },
    },
    ...[undefined, null, '', 'yesterday', '2024-05-01', '2024-05-01T08:59:00'].map(
      (receivedDateTime) => ({
        name: `with the receive time ${JSON.stringify(receivedDateTime)}`,
        change: { receivedDateTime },
        refused: {
          refused: new ConnectorError(
            'bad_answer',
            'Microsoft Graph returned a message without a readable receive time',
          ),
          itemId: message.id,
        },
      }),
    ),
  ])('refuses a message $name rather than guess', ({ change, refused }) => {
    expect(outlookMention({ ...message, ...change }, new Date(NOW))).toEqual(refused);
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
    createdAt: '2024-05-01T08:59:00.000Z',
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
    const calls = outlookHost({ graph: () => answer(null, 202) });
    await outlookConnector.sendReply?.(mention({ id }), 'Thanks — on it');
    expect(calls.at(-1)).toEqual({
      name: 'http_request',
      args: {
        method: 'POST',
        url: `${graph}/me/messages/${path}/reply`,
        bearerToken: 'at-old',
        json: { comment: 'Thanks — on it' },
        maxBytes: 64 * 1024,
      },
    });
  });

  it.each([
    { name: '202 and no body', reply: answer(null, 202), error: undefined },
    { name: '200 and a body', reply: answer({}), error: undefined },
    {
      name: 'Graph’s error',
      reply: answer(
        { error: { code: 'ErrorItemNotFound', message: 'The specified object was not found.' } },
        404,
      ),
      error: new ConnectorError(
        'provider_error',
        'The specified object was not found.',
        'ErrorItemNotFound',
      ),
    },
    {
      name: 'a failure status with a body that names no error',
      reply: answer({ message: 'upstream failed' }, 500),
      error: new ConnectorError(
        'provider_error',
        'Failed to send Outlook reply: Microsoft Graph answered with status 500',
        '500',
      ),
    },
    {
      name: 'a failure status and no body',
      reply: answer(null, 502),
      error: new ConnectorError(
        'provider_error',
        'Failed to send Outlook reply: Microsoft Graph answered with status 502',
        '502',
      ),
    },
    {
      name: 'an error without a message',
      reply: answer({ error: { code: 'x' } }, 400),
      error: new ConnectorError(
        'provider_error',
        'Failed to send Outlook reply: Microsoft Graph answered with status 400',
        'x',
      ),
    },
  ])('$name', async ({ reply, error }) => {
    outlookHost({ graph: () => reply });
    const sent = outlookConnector.sendReply?.(mention(), 'On it');
    if (error) await expect(sent).rejects.toEqual(error);
    else await expect(sent).resolves.toBeUndefined();
  });

  it('refreshes a token about to expire before replying', async () => {
    const calls = outlookHost(
      { token: () => answer({ access_token: 'at-new' }), graph: () => answer(null, 202) },
      JSON.stringify({ ...record, expiresAt: at(10_000) }),
    );
    await outlookConnector.sendReply?.(mention(), 'On it');
    expect(calls.at(-1)?.args.bearerToken).toBe('at-new');
  });

  it('fails without a connection', async () => {
    outlookHost({}, null);
    await expect(outlookConnector.sendReply?.(mention(), 'On it')).rejects.toEqual(
      new ConnectorError('not_connected', 'Outlook is not connected'),
    );
  });
});

describe('Outlook connect', () => {
  beforeEach(() => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T>(array: T): T => array);
  });
  const state = 'AAAAAAAAAAAAAAAAAAAAAA';
  const verifier = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
  const challenge = 'DwBzhbb51LfusnSGBa_hqYSgo7-j8BTQnip4TOnlzRo';
  const profileUrl = `${graph}/me?%24select=mail%2CuserPrincipalName`;
  // The host of a sign-in: the token endpoint answers `grant`, Graph's profile `profile`.
  const host = (grant: unknown, profile: () => unknown = () => answer({}, 500)) =>
    signInHost({
      answer: (name, args) => {
        if (name !== 'http_request') return null;
        return args.url === tokenUrl ? grant : profile();
      },
    });

  it('opens the authorise page, exchanges the code through the host and stores the token', async () => {
    const { calls } = host(
      answer({
        access_token: 'at-new',
        refresh_token: 'rt-new',
        expires_in: 3599,
        id_token: idToken({ preferred_username: 'ada@contoso.com' }),
      }),
    );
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
        name: 'http_request',
        args: {
          method: 'POST',
          url: tokenUrl,
          form: {
            client_id: '7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a',
            scope,
            code: 'the-code',
            redirect_uri: 'http://localhost:17653/callback',
            grant_type: 'authorization_code',
            code_verifier: verifier,
          },
          maxBytes: 256 * 1024,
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

  it.each([
    { name: 'no ID token', idToken: undefined },
    { name: 'an ID token that cannot be read', idToken: 'eyJ0eXAi.eyJhdWQiOiIy...' },
    { name: 'an ID token that names nobody', idToken: idToken({ sub: 'x' }) },
  ])('with $name, signs in as Graph’s profile names the user', async ({ idToken: token }) => {
    const { calls } = host(answer({ access_token: 'at-new', id_token: token }), () =>
      answer({ mail: null, userPrincipalName: 'ada@contoso.onmicrosoft.com' }),
    );
    expect(await outlookConnector.connect()).toEqual({
      connectorId: 'outlook',
      connectedAs: 'ada@contoso.onmicrosoft.com',
    });
    expect(named(calls, profileUrl)[0]?.args).toEqual({
      method: 'GET',
      url: profileUrl,
      bearerToken: 'at-new',
      maxBytes: 64 * 1024,
    });
    expect(JSON.parse(String(calls.at(-1)?.args.secret))).toEqual({
      accessToken: 'at-new',
      expiresAt: at(3_600_000),
      accountEmail: 'ada@contoso.onmicrosoft.com',
    });
  });

  it.each([
    { name: 'a refusal', profile: () => answer({ error: { code: 'x', message: 'no' } }, 403) },
    { name: 'no name in it', profile: () => answer({ mail: '', userPrincipalName: null }) },
    { name: 'a host failure', profile: () => Promise.reject(new HostFailure('http.timeout', 't')) },
  ])('signs in as "Outlook" when the profile gives $name', async ({ profile }) => {
    host(answer({ access_token: 'at-new', id_token: 'no-dots' }), profile);
    expect(await outlookConnector.connect()).toEqual({
      connectorId: 'outlook',
      connectedAs: 'Outlook',
    });
  });

  const failed = new ConnectorError('bad_answer', 'Microsoft OAuth exchange failed');
  it.each([
    {
      name: 'the description',
      reply: answer(
        { error: 'invalid_grant', error_description: 'AADSTS54005: code already redeemed.' },
        400,
      ),
      error: new ConnectorError(
        'sign_in_expired',
        'AADSTS54005: code already redeemed.',
        'invalid_grant',
      ),
    },
    {
      name: 'the code',
      reply: answer({ error: 'invalid_client' }, 401),
      error: new ConnectorError('provider_error', 'invalid_client', 'invalid_client'),
    },
    { name: 'our text', reply: answer({}), error: failed },
    { name: 'our text', reply: answer({ access_token: '' }), error: failed },
    {
      name: 'our text and the status',
      reply: answer(null, 502),
      error: new ConnectorError('bad_answer', 'Microsoft OAuth exchange failed (status 502)'),
    },
  ])('a failed exchange stores nothing and reports $name', async ({ reply, error }) => {
    const { calls } = host(reply);
    await expect(outlookConnector.connect()).rejects.toEqual(error);
    expect(calls.map((call) => call.name)).not.toContain('keychain_set');
  });
});
