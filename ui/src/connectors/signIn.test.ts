// The sign-in sequence the connectors share: listener before browser, the redirect's checks,
// nothing stored unless the exchange succeeded, and the configuration the host injects.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { approve, signInHost } from '../test-support/signInHost';
import { sandboxConfig, type PelloraConfig } from './config';
import { ConnectorError } from './errors';
import {
  listConnectors,
  outlookConnector,
  registerBuiltInConnectors,
  slackConnector,
} from './index';
import { isSignInCancelled } from './signIn';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const slackGranted = {
  ok: true,
  authed_user: { id: 'U0ME', access_token: 'xoxp-1' },
  team: { name: 'Acme' },
};
const outlookGranted = { access_token: 'at-1' };
const jiraGranted = { access_token: 'at-1' };
const jiraSites = [{ id: 'cloud-1', name: 'Acme' }];

// The Slack exchange goes out from the page; the others through the host.
let pageExchange: ReturnType<typeof vi.fn>;
beforeEach(() => {
  pageExchange = vi.fn(
    async () => ({ text: async () => JSON.stringify(slackGranted) }) as Response,
  );
  vi.stubGlobal('fetch', pageExchange);
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__PELLORA_CONFIG__;
});

const exchangeAnswer = (name: string, args: Record<string, unknown> = {}) =>
  name === 'http_request'
    ? String(args.url).includes('/oauth2/v2.0/token')
      ? { status: 200, headers: {}, body: outlookGranted }
      : String(args.url).endsWith('/jira/token')
        ? { status: 200, headers: {}, body: jiraGranted }
        : String(args.url).endsWith('/oauth/token/accessible-resources')
          ? { status: 200, headers: {}, body: jiraSites }
          : { status: 404, headers: {}, body: null }
    : name === 'http_post_form'
      ? outlookGranted
      : name === 'http_post_json'
        ? jiraGranted
        : name === 'http_get_json'
          ? jiraSites
          : null;

// What each provider's redirect without a code is reported as; every registered source needs one.
const missingCodes: Record<string, string> = {
  slack: 'Slack did not return an authorization code',
  outlook: 'Microsoft did not return an authorization code',
  jira: 'Atlassian did not return an authorization code',
};

registerBuiltInConnectors();
const connectors = listConnectors().map((connector) => ({
  name: connector.manifest.displayName,
  connector,
  port: connector.manifest.redirect.port,
  missingCode: missingCodes[connector.manifest.id] ?? 'no text for this source',
}));

// Whatever the connector did after the redirect: an exchange at the provider, a credential write.
function afterRedirect(calls: { name: string }[]) {
  return {
    exchanged:
      pageExchange.mock.calls.length > 0 ||
      calls.some((c) => ['http_post_form', 'http_post_json', 'http_request'].includes(c.name)),
    stored: calls.some((c) => c.name === 'keychain_set'),
  };
}

describe.each(connectors)('$name sign-in', ({ connector, port, missingCode }) => {
  it('starts the listener on its port before sending the browser away', async () => {
    // The host's listener answers only after open_url: awaiting it first would never finish.
    const { calls } = signInHost({ answer: exchangeAnswer });
    await connector.connect();
    expect(calls.slice(0, 2).map((call) => call.name)).toEqual([
      'await_oauth_callback',
      'plugin:opener|open_url',
    ]);
    expect(calls[0]?.args).toEqual({ port });
    expect(afterRedirect(calls)).toEqual({ exchanged: true, stored: true });
  });

  it.each([
    {
      name: 'no code',
      redirect: (url: URL) => ({ ...approve(url), code: null }),
      error: 'missing',
    },
    {
      name: 'an empty code',
      redirect: (url: URL) => ({ ...approve(url), code: '' }),
      error: 'missing',
    },
    {
      name: 'an error instead of a code',
      redirect: (url: URL) => ({ code: null, state: url.searchParams.get('state') }),
      error: 'missing',
    },
    {
      name: 'another state',
      redirect: (url: URL) => ({ ...approve(url), state: 'AAAAAAAAAAAAAAAAAAAAAB' }),
      error: 'OAuth state mismatch — possible CSRF, aborting',
    },
    {
      name: 'no state',
      redirect: (url: URL) => ({ ...approve(url), state: null }),
      error: 'OAuth state mismatch — possible CSRF, aborting',
    },
  ])('a redirect with $name fails before any exchange', async ({ redirect, error }) => {
    const { calls } = signInHost({ redirect, answer: exchangeAnswer });
    await expect(connector.connect()).rejects.toEqual(
      error === 'missing'
        ? new ConnectorError('provider_error', missingCode)
        : new ConnectorError('bad_answer', error),
    );
    expect(afterRedirect(calls)).toEqual({ exchanged: false, stored: false });
  });

  it('a cancel while the browser is out stops the listener at once and stores nothing', async () => {
    const { calls } = signInHost({ abandoned: true, answer: exchangeAnswer });
    const cancel = new AbortController();
    const signIn = connector.connect({ signal: cancel.signal });
    await vi.waitFor(() => expect(calls.map((c) => c.name)).toContain('plugin:opener|open_url'));
    cancel.abort();
    await expect(signIn).rejects.toSatisfy(isSignInCancelled);
    expect(calls.filter((c) => c.name === 'cancel_oauth_callback')).toEqual([
      { name: 'cancel_oauth_callback', args: { port } },
    ]);
    expect(afterRedirect(calls)).toEqual({ exchanged: false, stored: false });
  });

  it('a cancel after the redirect, during the exchange, still stores nothing', async () => {
    const cancel = new AbortController();
    // Whichever way this connector exchanges the code, the user cancels while it is under way.
    const { calls } = signInHost({
      answer: (name, args) => {
        if (['http_post_form', 'http_post_json', 'http_request'].includes(name)) cancel.abort();
        return exchangeAnswer(name, args);
      },
    });
    const slackExchange = pageExchange.getMockImplementation()!;
    pageExchange.mockImplementation((...args: unknown[]) => {
      cancel.abort();
      return slackExchange(...args);
    });
    await expect(connector.connect({ signal: cancel.signal })).rejects.toSatisfy(isSignInCancelled);
    expect(afterRedirect(calls)).toEqual({ exchanged: true, stored: false });
  });

  it('passes on a listener that gives up, and stores nothing', async () => {
    const { calls } = signInHost({
      listenerFails: 'Timed out waiting for the OAuth redirect',
      answer: exchangeAnswer,
    });
    await expect(connector.connect()).rejects.toBe('Timed out waiting for the OAuth redirect');
    expect(afterRedirect(calls)).toEqual({ exchanged: false, stored: false });
  });
});

describe('configuration from the host', () => {
  const production: PelloraConfig = {
    slack: {
      clientId: '11111111111111.22222222222222',
      authorizeUrl: 'https://slack.com/oauth/v2/authorize',
      apiBaseUrl: 'https://slack.com/api',
    },
    outlook: {
      clientId: '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d',
      authorizeUrl: 'https://login.microsoftonline.com/common/oauth2/v2.0/authorize',
      tokenUrl: 'https://login.microsoftonline.com/common/oauth2/v2.0/token',
      graphBaseUrl: 'https://graph.microsoft.com/v1.0',
      graphScopeUri: 'https://graph.microsoft.com',
    },
    jira: {
      clientId: 'ProductionAtlassianClientId00001',
      authorizeUrl: 'https://auth.atlassian.com/authorize',
      apiBaseUrl: 'https://api.atlassian.com',
      audience: 'api.atlassian.com',
      tokenExchangeUrl: 'https://exchange.example.com',
    },
  };

  it('signs in at the injected addresses with the injected client ids', async () => {
    window.__PELLORA_CONFIG__ = Object.freeze(production);
    const { calls } = signInHost({ answer: exchangeAnswer });
    await slackConnector.connect();
    await outlookConnector.connect();
    const opened = calls
      .filter((c) => c.name === 'plugin:opener|open_url')
      .map((c) => String(c.args.url));
    expect(opened[0]).toMatch(
      /^https:\/\/slack\.com\/oauth\/v2\/authorize\?client_id=11111111111111\.22222222222222&/,
    );
    expect(opened[1]).toMatch(
      /^https:\/\/login\.microsoftonline\.com\/common\/oauth2\/v2\.0\/authorize\?client_id=0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d&/,
    );
    expect(pageExchange.mock.calls[0]?.[0]).toBe('https://slack.com/api/oauth.v2.access');
    expect(calls.find((c) => c.name === 'http_request')?.args.url).toBe(
      'https://login.microsoftonline.com/common/oauth2/v2.0/token',
    );
  });

  it('falls back to the sandbox when the host injected nothing', async () => {
    const { calls } = signInHost({ answer: exchangeAnswer });
    await slackConnector.connect();
    expect(String(calls[1]?.args.url)).toContain(
      `${sandboxConfig.slack.authorizeUrl}?client_id=${sandboxConfig.slack.clientId}&`,
    );
  });
});
