// A person's own app registrations: each provider's form checked in words, the next sign-in sent
// through the registration kept (or the build's again), and the stored one in place at start-up.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { signInHost } from '../test-support/signInHost';
import { fakeStore } from '../test-support/fakeStore';
import { testConnector } from '../test-support/connectors';
import { sandboxConfig } from './config';
import { jiraConnector, jiraRegistration } from './jira';
import { outlookConnector, outlookRegistration } from './outlook';
import {
  checkRegistration,
  setOwnRegistration,
  setOwnRegistrations,
  type Registration,
} from './registrations';
import { slackConnector, slackRegistration } from './slack';
import type { Connector } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

afterEach(() => {
  setOwnRegistrations({});
  delete window.__PELLORA_CONFIG__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const GUID = '3f2b8c1d-6a4e-4f7b-9c0d-2e1f5a6b7c8d';
const ATLASSIAN_ID = 'Zx9Yw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe';

describe('checkRegistration', () => {
  it.each([
    { form: slackRegistration, input: { clientId: ' 123.456 ' }, kept: { clientId: '123.456' } },
    {
      form: outlookRegistration,
      input: { clientId: GUID.toUpperCase() },
      kept: { clientId: GUID },
    },
    {
      form: outlookRegistration,
      input: { clientId: GUID, tenant: 'Contoso.onmicrosoft.com' },
      kept: { clientId: GUID, tenant: 'contoso.onmicrosoft.com' },
    },
    {
      form: jiraRegistration,
      input: { clientId: ATLASSIAN_ID, tokenExchangeUrl: 'https://tokens.acme.example/' },
      kept: { clientId: ATLASSIAN_ID, tokenExchangeUrl: 'https://tokens.acme.example' },
    },
    {
      form: jiraRegistration,
      input: { clientId: ATLASSIAN_ID, tokenExchangeUrl: 'http://[::1]:8080/base' },
      kept: { clientId: ATLASSIAN_ID, tokenExchangeUrl: 'http://[::1]:8080/base' },
    },
  ])('keeps $kept', ({ form, input, kept }) => {
    expect(checkRegistration(form, input)).toEqual({ ok: true, registration: kept });
  });

  const service = (tokenExchangeUrl: string) => ({ clientId: ATLASSIAN_ID, tokenExchangeUrl });
  // What was typed, and the field refused with a part of its sentence.
  it.each([
    [
      'no Slack id',
      slackRegistration,
      { clientId: '' },
      'clientId',
      'Enter the client ID of your Slack app',
    ],
    [
      'a dash for the dot',
      slackRegistration,
      { clientId: '123-456' },
      'clientId',
      'two numbers joined by a dot',
    ],
    [
      'Arabic-Indic digits',
      slackRegistration,
      { clientId: '١٢.٣٤' },
      'clientId',
      'two numbers joined by a dot',
    ],
    [
      'a GUID without dashes',
      outlookRegistration,
      { clientId: GUID.replace(/-/g, '') },
      'clientId',
      'is a GUID',
    ],
    [
      '"common" as the tenant',
      outlookRegistration,
      { clientId: GUID, tenant: 'common' },
      'tenant',
      'Leave it empty',
    ],
    [
      'a path as the tenant',
      outlookRegistration,
      { clientId: GUID, tenant: 'a/b.com' },
      'tenant',
      'domain',
    ],
    [
      '31 characters',
      jiraRegistration,
      { ...service('https://t.example'), clientId: ATLASSIAN_ID.slice(1) },
      'clientId',
      '32 letters and digits',
    ],
    [
      'no service',
      jiraRegistration,
      { clientId: ATLASSIAN_ID },
      'tokenExchangeUrl',
      'Enter the address of your token-exchange service',
    ],
    [
      'plain http elsewhere',
      jiraRegistration,
      service('http://tokens.acme.example'),
      'tokenExchangeUrl',
      'must start with https://',
    ],
    [
      'a name that starts like loopback',
      jiraRegistration,
      service('http://127.0.0.1.nip.io'),
      'tokenExchangeUrl',
      'must start with https://',
    ],
    [
      'another scheme',
      jiraRegistration,
      service('ftp://127.0.0.1'),
      'tokenExchangeUrl',
      'must start with https://',
    ],
    ['no address', jiraRegistration, service('tokens'), 'tokenExchangeUrl', 'is not a web address'],
    [
      'a password in it',
      jiraRegistration,
      service('https://u:p@tokens.example'),
      'tokenExchangeUrl',
      'without a name, password',
    ],
  ] as const)('refuses %s in words', (_name, form, input, field, says) => {
    const checked = checkRegistration(form, input);
    expect(checked).toEqual({ ok: false, errors: { [field]: expect.stringContaining(says) } });
  });
});

// The build's: the sandbox's addresses, with no Slack app of its own.
const noSlackApp = { ...sandboxConfig, slack: { ...sandboxConfig.slack, clientId: '' } };

interface SignInCase {
  name: string;
  connector: Connector;
  registration: Registration | null;
  // Where the browser is sent, up to the first parameter after the client id.
  authorize: string;
  // Where the code is exchanged.
  exchange: string;
}

describe('the next sign-in', () => {
  const outlookLogin = 'http://127.0.0.1:17702';
  it.each<SignInCase>([
    {
      name: 'Slack, where the build has no app, through the person’s',
      connector: slackConnector,
      registration: { clientId: '111.222' },
      authorize: 'http://127.0.0.1:17701/oauth/v2/authorize?client_id=111.222&',
      exchange: 'http://127.0.0.1:17701/api/oauth.v2.access',
    },
    {
      name: 'Outlook through the person’s app, in their directory',
      connector: outlookConnector,
      registration: { clientId: GUID, tenant: 'contoso.onmicrosoft.com' },
      authorize: `${outlookLogin}/contoso.onmicrosoft.com/oauth2/v2.0/authorize?client_id=${GUID}&`,
      exchange: `${outlookLogin}/contoso.onmicrosoft.com/oauth2/v2.0/token`,
    },
    {
      name: 'Outlook through the build’s app again',
      connector: outlookConnector,
      registration: null,
      authorize: `${outlookLogin}/common/oauth2/v2.0/authorize?client_id=${sandboxConfig.outlook.clientId}&`,
      exchange: `${outlookLogin}/common/oauth2/v2.0/token`,
    },
    {
      name: 'Jira & Confluence through the person’s app and service',
      connector: jiraConnector,
      registration: { clientId: ATLASSIAN_ID, tokenExchangeUrl: 'https://tokens.acme.example' },
      authorize: `http://127.0.0.1:17703/authorize?audience=api.atlassian.com&client_id=${ATLASSIAN_ID}&`,
      exchange: 'https://tokens.acme.example/jira/token',
    },
  ])('$name', async ({ connector, registration, authorize, exchange }) => {
    window.__PELLORA_CONFIG__ = noSlackApp;
    const { id } = connector.manifest;
    // Kept, then replaced: only what is kept last counts.
    setOwnRegistration(id, { clientId: '999.999' });
    setOwnRegistration(id, registration);
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T>(array: T): T => array);
    // Slack's exchange goes from the page; the others' through the host.
    const fetched = vi.fn(async (_url: string, _init: RequestInit) => ({
      text: async () =>
        JSON.stringify({ ok: true, authed_user: { id: 'U1', access_token: 'xoxp-1' } }),
    }));
    vi.stubGlobal('fetch', fetched);
    const grant = { access_token: 'at', refresh_token: 'rt', expires_in: 3600 };
    const site = { id: 'c1', url: 'https://acme.atlassian.net', name: 'Acme', scopes: [] };
    const { calls } = signInHost({
      answer: (name, args) => {
        if (name !== 'http_request') return null;
        const url = String(args.url);
        const body = url.endsWith('/accessible-resources') ? [site] : grant;
        return {
          status: url.endsWith('/me?%24select=mail%2CuserPrincipalName') ? 500 : 200,
          headers: {},
          body,
        };
      },
    });
    await connector.connect();
    const opened = calls.find((c) => c.name === 'plugin:opener|open_url');
    expect(String(opened?.args.url).startsWith(authorize)).toBe(true);
    const exchanged = [
      ...fetched.mock.calls.map(([url]) => url),
      ...calls.filter((c) => c.name === 'http_request').map((c) => String(c.args.url)),
    ];
    expect(exchanged[0]).toBe(exchange);
  });

  it('a build without a registration refuses until the person enters one', async () => {
    window.__PELLORA_CONFIG__ = noSlackApp;
    signInHost();
    await expect(slackConnector.connect()).rejects.toThrow(
      'Slack sign-in is not set up in this build',
    );
  });
});

describe('at start-up', () => {
  it('the stored registration is in place before the first sync', async () => {
    const store = fakeStore();
    store.preferences.set(
      'registration.outlook',
      JSON.stringify({ clientId: GUID, tenant: 'contoso.com' }),
    );
    // Not ours: left out, and the build's registration stands.
    store.preferences.set('registration.slack', '{"clientId": 7}');
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.resetModules();
    const registry = await import('./registry');
    const config = await import('./config');
    const { createShell, readStoredLists } = await import('../actions');
    const seen: string[] = [];
    registry.registerConnector(
      testConnector('chat', {
        mentions: async () => {
          seen.push(config.clientIdInUse('outlook'), config.clientIdInUse('slack'));
          return [];
        },
      }),
    );
    const shell = createShell();
    await shell.actions.start(readStoredLists());
    shell.actions.stop();
    expect(seen).toEqual([GUID, sandboxConfig.slack.clientId]);
    expect(shell.store.get().registrations).toEqual({
      outlook: { clientId: GUID, tenant: 'contoso.com' },
    });
    expect(log).toHaveBeenCalledWith(
      'Ignored an unreadable app registration under registration.slack',
    );
  });
});
