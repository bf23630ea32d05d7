// Microsoft's published answers (conformance/microsoft) through the Outlook connector: the records
// and failures it makes of them. The sandbox is held to the same files by its own shape check.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import type { Mention } from '../store/types';
import { fakeBridge } from '../test-support/fakeBridge';
import { signInHost } from '../test-support/signInHost';
import { sandboxConfig } from './config';
import { ConnectorError } from './errors';
import { clearWaits } from './http';
import { outlookConnector, outlookMention } from './outlook';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

interface Published {
  source: string;
  status: number;
  headers?: Record<string, string>;
  example: unknown;
}
const folder = join(dirname(fileURLToPath(import.meta.url)), '../../../conformance/microsoft');
function published(name: string): Published {
  const file = JSON.parse(readFileSync(join(folder, `${name}.json`), 'utf8')) as Published;
  expect(file.source).not.toBe('');
  return file;
}
// The published answer as the host hands it over.
function answer(name: string): HttpAnswer {
  const { status, headers = {}, example } = published(name);
  return { status, headers, body: example };
}
const message = () => published('message').example as Record<string, unknown>;

const NOW = new Date('2026-01-01T00:00:00.000Z');
// Graph's own address, so that the examples' next links are Graph's.
const graph = 'https://graph.microsoft.com/v1.0';
const tokenUrl = 'https://login.microsoftonline.com/common/oauth2/v2.0/token';
const stored = {
  accessToken: 'at-1',
  refreshToken: 'rt-1',
  expiresAt: '2026-01-01T01:00:00.000Z',
  accountEmail: 'adelev@contoso.onmicrosoft.com',
};

// A host holding the stored sign-in, answering the token endpoint and Graph by route.
function outlookHost(routes: { token?: () => HttpAnswer; graph: (url: string) => HttpAnswer }) {
  return fakeBridge((name, args) => {
    if (name === 'keychain_get') return JSON.stringify(stored);
    if (name !== 'http_request') return null;
    const url = String(args.url);
    if (url === tokenUrl) return routes.token ? routes.token() : answer('token-error');
    return routes.graph(url);
  });
}
const fetchOutlook = () => outlookConnector.fetchMentions({ connectorId: 'outlook', value: null });
const reply = (id: string) => {
  const mention = { id: `outlook-${id}` } as Mention;
  return outlookConnector.sendReply?.(mention, 'On it');
};

beforeEach(() => {
  clearWaits();
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  window.__PELLORA_CONFIG__ = Object.freeze({
    ...sandboxConfig,
    outlook: {
      ...sandboxConfig.outlook,
      authorizeUrl: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize',
      tokenUrl,
      graphBaseUrl: graph,
    },
  });
});
afterEach(() => {
  delete window.__PELLORA_CONFIG__;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('Outlook conformance: mail', () => {
  it('a message resource becomes a whole mention in its conversation, at its receive time', () => {
    expect(outlookMention(message(), NOW)).toStrictEqual({
      mention: {
        id: 'outlook-AAMkADhMGAAA=',
        connectorId: 'outlook',
        source: 'outlook',
        author: 'Adele Vance',
        contextTitle: '9/9/2018: concert',
        snippet: 'The group represents Nevada.',
        fullContext: 'The group represents Nevada.',
        url: 'https://outlook.office365.com/owa/?ItemID=AAMkADMGAAA%3D&exvsurl=1&viewmodel=ReadMessageItem',
        urgencyBucket: 'today',
        threadId: 'AAQkADOUpag6yWs=',
        status: 'new',
        createdAt: '2018-09-09T03:15:08.000Z',
        updatedAt: '2026-01-01T00:00:00.000Z',
      },
      replyTarget: { messageId: 'AAMkADhMGAAA=' },
    });
  });

  it('the same message without its receive time is refused by its id, not given a time', () => {
    const { receivedDateTime: _, ...timeless } = message();
    expect(outlookMention(timeless, NOW)).toEqual({
      refused: new ConnectorError(
        'bad_answer',
        'Microsoft Graph returned a message without a readable receive time',
      ),
      itemId: 'AAMkADhMGAAA=',
    });
  });

  it('a listed page is read, and its next link followed exactly as Graph wrote it', async () => {
    const page = answer('messages-page');
    const next = 'https://graph.microsoft.com/v1.0/me/messages?$top=1&$skip=1';
    const calls = outlookHost({
      graph: (url) => (url === next ? { ...page, body: { value: [message()] } } : page),
    });
    const items = await fetchOutlook();
    expect(calls.filter((c) => c.name === 'http_request').map((c) => c.args.url)).toEqual([
      expect.stringMatching(/^https:\/\/graph\.microsoft\.com\/v1\.0\/me\/mailFolders\/inbox\//),
      next,
    ]);
    expect(items.map((item) => ('mention' in item ? item.mention : item))).toEqual([
      {
        id: 'outlook-<id-value>',
        connectorId: 'outlook',
        source: 'outlook',
        author: 'Unknown sender',
        contextTitle: "Did you see last night's game?",
        snippet: '',
        fullContext: '',
        url: '',
        urgencyBucket: 'today',
        status: 'new',
        createdAt: '2015-11-14T00:24:42.000Z',
        updatedAt: '2026-01-01T00:00:00.000Z',
      },
      expect.objectContaining({ id: 'outlook-AAMkADhMGAAA=' }),
    ]);
  });

  it('a list Graph finds too complex fails in Graph’s words', async () => {
    outlookHost({ graph: () => answer('inefficient-filter') });
    await expect(fetchOutlook()).rejects.toEqual(
      new ConnectorError(
        'provider_error',
        'The restriction or sort order is too complex for this operation.',
        'InefficientFilter',
      ),
    );
  });

  it('a 429 with Retry-After stops the source until then, without another call', async () => {
    const calls = outlookHost({ graph: () => answer('throttled') });
    const failure = await fetchOutlook().catch((e: unknown) => e);
    expect(failure).toMatchObject({ code: 'rate_limited', providerCode: '429' });
    const retryAt = Date.parse(String((failure as ConnectorError).retryAt));
    expect(retryAt).toBeGreaterThanOrEqual(NOW.getTime() + 2128);
    await expect(fetchOutlook()).rejects.toMatchObject({ code: 'rate_limited' });
    expect(calls.filter((c) => c.name === 'http_request')).toHaveLength(1);
  });

  it('an expired token is renewed once; refused again, the user is asked to connect again', async () => {
    const calls = outlookHost({
      token: () => answer('token-response'),
      graph: () => answer('unauthorized'),
    });
    await expect(fetchOutlook()).rejects.toEqual(
      new ConnectorError('sign_in_expired', 'Outlook sign-in has expired; connect Outlook again'),
    );
    const requests = calls.filter((c) => c.name === 'http_request').map((c) => c.args.url);
    expect(requests.map((url) => String(url).startsWith(graph))).toEqual([true, false, true]);
  });
});

describe('Outlook conformance: replies', () => {
  it('202 Accepted with no body is sent', async () => {
    outlookHost({ graph: () => answer('reply-accepted') });
    await expect(reply('AAMkADA1MTAAAAqldOAAA=')).resolves.toBeUndefined();
  });

  it('Graph’s error object fails the reply in Graph’s words, so the text is kept', async () => {
    outlookHost({ graph: () => answer('reply-refused') });
    await expect(reply('AAMkADA1MTAAAAqldOAAA=')).rejects.toEqual(
      new ConnectorError(
        'provider_error',
        'Invalid base64 string for MIME content.',
        'ErrorMimeContentInvalidBase64String',
      ),
    );
  });
});

describe('Outlook conformance: sign-in', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  });
  // The sign-in's host: the token endpoint answers `grant`, Graph's profile of the user me.json.
  const host = (grant: HttpAnswer) =>
    signInHost({
      answer: (name, args) => {
        if (name !== 'http_request') return null;
        return args.url === tokenUrl ? grant : answer('me');
      },
    });

  it('the documented grant, whose ID token cannot be read, signs in as Graph names the user', async () => {
    const { calls } = host(answer('token-response'));
    expect(await outlookConnector.connect()).toEqual({
      connectorId: 'outlook',
      connectedAs: 'AdeleV@contoso.onmicrosoft.com',
    });
    const secret = calls.find((c) => c.name === 'keychain_set')?.args.secret;
    expect(JSON.parse(String(secret))).toEqual({
      accessToken: 'eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiIsIng1dCI6Ik5HVEZ2ZEstZnl0aEV1Q...',
      expiresAt: '2026-01-01T00:59:59.000Z',
      accountEmail: 'AdeleV@contoso.onmicrosoft.com',
      refreshToken: 'AwABAAAAvPM1KaPlrEqdFSBzjqfTGAMxZGUTdM0t4B4...',
    });
  });

  it('the documented refusal fails the sign-in with its description and stores nothing', async () => {
    const { calls } = host(answer('token-error'));
    const description = (published('token-error').example as { error_description: string })
      .error_description;
    await expect(outlookConnector.connect()).rejects.toEqual(
      new ConnectorError('provider_error', description, 'invalid_scope'),
    );
    expect(calls.map((c) => c.name)).not.toContain('keychain_set');
  });
});
