// The Jira & Confluence connector against a fake host: sign-in, every site's searches, tokens, replies.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import { Database } from '../store/database';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { fakeBridge, HostFailure, type Call } from '../test-support/fakeBridge';
import { signInHost } from '../test-support/signInHost';
import type { JiraConfig } from './config';
import { ConnectorError } from './errors';
import { clearWaits } from './http';
import { JIRA_SCOPES, jiraConnector } from './jira';
import { confluenceMention, jiraIssueMention, replyTargetOf } from './jiraMentions';
import type { JiraTokenRecord } from './jiraToken';
import { syncConnector } from './sync';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// Local time, so that due-date buckets read the same in every zone: 1 May 2024, 09:00.
const NOW = new Date(2024, 4, 1, 9, 0).getTime();
const at = (ms: number) => new Date(NOW + ms).toISOString();
const api = 'http://127.0.0.1:17703';
const exchangeUrl = 'http://127.0.0.1:17704/jira/token';
const sitesUrl = `${api}/oauth/token/accessible-resources`;
const cloud = '11223344-a1b2-3c4d-5e6f-778899aabbcc';
const cloud2 = '99887766-f1e2-4d3c-8b2a-112233445566';
const allScopes = ['read:jira-work', 'search:confluence', 'write:jira-work'];
const acme = {
  id: cloud,
  url: 'https://acme.atlassian.net',
  name: 'Acme',
  scopes: allScopes,
  avatarUrl: 'https://site-admin-avatar-cdn.prod.public.atl-paas.net/avatars/240/site.png',
};
const beta = { ...acme, id: cloud2, url: 'https://beta.atlassian.net', name: 'Beta' };
const jiraSearch = (site = cloud, token?: string) =>
  `${api}/ex/jira/${site}/rest/api/3/search/jql` +
  '?jql=assignee+%3D+currentUser%28%29+AND+statusCategory+%21%3D+Done+ORDER+BY+updated+DESC' +
  '&maxResults=50&fields=summary%2Cdescription%2Creporter%2Cduedate%2Ccreated%2Cupdated%2Cstatus' +
  (token === undefined ? '' : `&nextPageToken=${token}`);
const confluenceSearch = (site = cloud) =>
  `${api}/ex/confluence/${site}/wiki/rest/api/search` +
  '?cql=mention+%3D+currentUser%28%29+ORDER+BY+lastmodified+DESC' +
  '&limit=25&expand=content.history%2Ccontent.container';

const record: JiraTokenRecord = {
  accessToken: 'at-old',
  refreshToken: 'rt-old',
  expiresAt: at(3_600_000),
  cloudId: cloud,
  siteName: 'Acme',
  siteUrl: 'https://acme.atlassian.net',
  // Granted all it asked for, as a sign-in today is.
  scope: JIRA_SCOPES,
};

const doc = (...content: unknown[]) => ({ type: 'doc', version: 1, content });
const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });

const issue = {
  id: '10042',
  key: 'PEL-42',
  self: `https://api.atlassian.com/ex/jira/${cloud}/rest/api/3/issue/10042`,
  fields: {
    summary: 'Fix the tray icon',
    description: doc(para('The icon is blurry'), {
      type: 'bulletList',
      content: [{ type: 'listItem', content: [para('on HiDPI screens')] }],
    }),
    reporter: { accountId: '5b10ac8d82e05b22cc7d4ef5', displayName: 'Grace Hopper' },
    duedate: '2024-05-03',
    created: '2024-04-29T10:15:00.000+0200',
    updated: '2024-04-30T08:00:00.000+0000',
    status: { name: 'In Progress', statusCategory: { key: 'indeterminate' } },
  },
};
const jiraPage = (...issues: unknown[]) => ({ issues, isLast: true });

const page = {
  content: {
    id: '98765',
    type: 'page',
    title: 'Release plan',
    _links: { webui: '/spaces/ENG/pages/98765/Release+plan' },
    history: {
      createdBy: { accountId: '5b10', displayName: 'Ada Lovelace' },
      createdDate: '2024-04-28T07:00:00.000Z',
    },
  },
  title: 'Release @@@hl@@@plan@@@endhl@@@',
  excerpt: 'Ask @@@hl@@@Dana@@@endhl@@@ about the date',
  url: '/spaces/ENG/pages/98765/Release+plan',
  lastModified: '2024-04-30T09:00:00.000Z',
};
const comment = {
  content: {
    id: '55501',
    type: 'comment',
    title: 'Re: Release plan',
    _links: { webui: '/spaces/ENG/pages/98765/Release+plan?focusedCommentId=55501' },
    history: {
      createdBy: { displayName: 'Alan Turing' },
      createdDate: '2024-04-30T12:30:00.000Z',
    },
    container: { id: '98765', type: 'page', title: 'Release plan' },
  },
  title: 'Re: Release plan',
  excerpt: '@Dana can you confirm?',
  lastModified: '2024-04-30T12:30:00.000Z',
};
const confluencePage = (...results: unknown[]) => ({
  results,
  start: 0,
  limit: 25,
  size: results.length,
  totalSize: results.length,
  _links: { base: 'https://acme.atlassian.net/wiki', context: '/wiki' },
});

const answer = (body: unknown, status = 200, headers: HttpAnswer['headers'] = {}): HttpAnswer => ({
  status,
  headers,
  body,
});
const unauthorized = answer({ code: 401, message: 'Unauthorized' }, 401);

// Each answers one http_request: the token-exchange service, the sites list, and each product.
type Route = (args: Record<string, unknown>, url: URL) => unknown;
interface Routes {
  exchange?: Route;
  sites?: Route;
  jira?: Route;
  confluence?: Route;
}
const searches: Routes = {
  sites: () => answer([acme]),
  jira: () => answer(jiraPage(issue)),
  confluence: () => answer(confluencePage(page, comment)),
};

function route(routes: Routes, name: string, args: Record<string, unknown>): unknown {
  if (name !== 'http_request') return null;
  const url = new URL(String(args.url));
  const pick = url.pathname.endsWith('/jira/token')
    ? routes.exchange
    : url.pathname.endsWith('/oauth/token/accessible-resources')
      ? (routes.sites ?? searches.sites)
      : url.pathname.includes('/ex/jira/')
        ? (routes.jira ?? searches.jira)
        : url.pathname.includes('/ex/confluence/')
          ? (routes.confluence ?? searches.confluence)
          : undefined;
  return pick ? pick(args, url) : answer(null, 404);
}

function jiraHost(routes: Routes, stored: string | null = JSON.stringify(record)): Call[] {
  return fakeBridge((name, args) => (name === 'keychain_get' ? stored : route(routes, name, args)));
}

let log: ReturnType<typeof vi.spyOn>;
let warn: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  clearWaits();
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__PELLORA_CONFIG__;
});

const fetchJira = () => jiraConnector.fetchMentions({ connectorId: 'jira', value: null });
// The delivered mentions; a refused item fails the test.
const mentions = async () =>
  (await fetchJira()).map((item) => {
    if ('refused' in item) throw item.refused;
    return item.mention;
  });
const ids = async () => (await mentions()).map((m) => m.id);
const requests = (calls: Call[]) => calls.filter((call) => call.name === 'http_request');
const urls = (calls: Call[]) => requests(calls).map((call) => String(call.args.url));
const stored = (calls: Call[]) =>
  JSON.parse(String(calls.find((call) => call.name === 'keychain_set')?.args.secret)) as unknown;
const issueId = (id: string, site = cloud) => `jira-${site}-issue-${id}`;

describe('Jira & Confluence connect', () => {
  beforeEach(() => {
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T>(array: T): T => array);
  });
  const granted = {
    access_token: 'at-new',
    refresh_token: 'rt-new',
    expires_in: 3600,
    scope: 'offline_access read:jira-work',
    token_type: 'Bearer',
  };
  const signIn = (routes: Routes) =>
    signInHost({ answer: (name, args) => route(routes, name, args) });

  it('asks for consent with seven parameters in order, exchanges through the service and names every site', async () => {
    const { calls } = signIn({
      exchange: () => answer(granted),
      // Atlassian's order means nothing: the record keeps the first by name.
      sites: () => answer([beta, acme]),
    });
    expect(await jiraConnector.connect()).toEqual({
      connectorId: 'jira',
      connectedAs: 'Acme, Beta',
    });
    expect(calls).toEqual([
      { name: 'await_oauth_callback', args: { port: 17654 } },
      {
        name: 'plugin:opener|open_url',
        args: {
          url:
            'http://127.0.0.1:17703/authorize?audience=api.atlassian.com' +
            '&client_id=SbxPelloraAtlassianClient0000001' +
            '&scope=offline_access+read%3Ajira-work+read%3Ajira-user' +
            '+read%3Aconfluence-content.summary+read%3Aconfluence-user' +
            '+write%3Ajira-work+write%3Aconfluence-content+search%3Aconfluence' +
            '+write%3Acomment%3Aconfluence' +
            '&redirect_uri=http%3A%2F%2Flocalhost%3A17654%2Fcallback' +
            '&state=AAAAAAAAAAAAAAAAAAAAAA&response_type=code&prompt=consent',
        },
      },
      {
        name: 'http_request',
        args: {
          method: 'POST',
          url: exchangeUrl,
          maxBytes: 65536,
          json: {
            grant_type: 'authorization_code',
            code: 'the-code',
            redirect_uri: 'http://localhost:17654/callback',
          },
        },
      },
      {
        name: 'http_request',
        args: { method: 'GET', url: sitesUrl, maxBytes: 262144, bearerToken: 'at-new' },
      },
      {
        name: 'keychain_set',
        args: {
          service: 'pellora-jira',
          account: 'oauth-token',
          secret: JSON.stringify({
            accessToken: 'at-new',
            refreshToken: 'rt-new',
            expiresAt: at(3_600_000),
            cloudId: cloud,
            siteName: 'Acme, Beta',
            siteUrl: 'https://acme.atlassian.net',
            scope: 'offline_access read:jira-work',
          }),
        },
      },
    ]);
  });

  it.each([
    { name: 'a name', site: { id: 'c1', name: 'Acme', url: 'https://a.net' }, label: 'Acme' },
    { name: 'no name', site: { id: 'c1', url: 'https://a.net' }, label: 'https://a.net' },
    {
      name: 'a null name',
      site: { id: 'c1', name: null, url: 'https://a.net' },
      label: 'https://a.net',
    },
    { name: 'an empty name, kept', site: { id: 'c1', name: '', url: 'https://a.net' }, label: '' },
    { name: 'neither name nor url', site: { id: 'c1' }, label: 'Jira' },
    { name: 'both null', site: { id: 'c1', name: null, url: null }, label: 'Jira' },
  ])('a site with $name is labelled $label', async ({ site, label }) => {
    const { calls } = signIn({ exchange: () => answer(granted), sites: () => answer([site]) });
    expect(await jiraConnector.connect()).toEqual({ connectorId: 'jira', connectedAs: label });
    expect(stored(calls)).toMatchObject({ cloudId: 'c1', siteName: label });
  });

  it('stores no refresh token and an hour when the reply has neither, and no url for a site without one', async () => {
    const { calls } = signIn({
      exchange: () => answer({ access_token: 'at-new' }),
      sites: () => answer([{ id: 'c1', name: 'Acme' }]),
    });
    await jiraConnector.connect();
    expect(stored(calls)).toStrictEqual({
      accessToken: 'at-new',
      expiresAt: at(3_600_000),
      cloudId: 'c1',
      siteName: 'Acme',
    });
  });

  const failed = new ConnectorError('bad_answer', 'Jira OAuth exchange failed');
  it.each([
    {
      name: 'the description',
      reply: answer(
        { error: 'invalid_grant', error_description: 'Invalid authorization code' },
        403,
      ),
      error: new ConnectorError('sign_in_expired', 'Invalid authorization code', 'invalid_grant'),
    },
    {
      name: 'the code',
      reply: answer({ error: 'invalid_grant' }, 403),
      error: new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    },
    { name: 'our text', reply: answer({}), error: failed },
    { name: 'our text', reply: answer(null, 502), error: failed },
    { name: 'our text', reply: answer({ access_token: '' }), error: failed },
  ])(
    'a failed exchange reports $name, asks for no sites and stores nothing',
    async ({ reply, error }) => {
      const { calls } = signIn({ exchange: () => reply, sites: () => answer([acme]) });
      await expect(jiraConnector.connect()).rejects.toEqual(error);
      expect(urls(calls)).toEqual([exchangeUrl]);
      expect(calls.map((call) => call.name)).not.toContain('keychain_set');
    },
  );

  it('says the service cannot be reached, keeping the host’s text for the log', async () => {
    const refused = 'error sending request for url (http://127.0.0.1:17704/jira/token)';
    const { calls } = signIn({
      exchange: () => Promise.reject(new HostFailure('http.unreachable', refused)),
    });
    await expect(jiraConnector.connect()).rejects.toEqual(
      new ConnectorError('unreachable', 'Pellora could not reach Jira & Confluence', refused),
    );
    expect(calls.map((call) => call.name)).not.toContain('keychain_set');
  });

  const noSites = new ConnectorError(
    'provider_error',
    'No accessible Jira or Confluence sites found for this account',
  );
  it.each([
    { name: 'an empty list', sites: answer([]), error: noSites },
    { name: 'a reply that is not a list', sites: answer({ sites: [acme] }), error: noSites },
    { name: 'sites without an id', sites: answer([{ name: 'Acme' }, { id: '' }]), error: noSites },
    {
      name: 'the gateway’s refusal',
      sites: unauthorized,
      error: new ConnectorError('provider_error', 'Unauthorized', '401'),
    },
  ])('$name fails the sign-in and stores nothing', async ({ sites, error }) => {
    const { calls } = signIn({ exchange: () => answer(granted), sites: () => sites });
    await expect(jiraConnector.connect()).rejects.toEqual(error);
    expect(calls.map((call) => call.name)).not.toContain('keychain_set');
  });

  const production: JiraConfig = {
    clientId: 'AbCdEfGhIjKlMnOpQrStUvWxYz012345',
    authorizeUrl: 'https://auth.atlassian.com/authorize',
    apiBaseUrl: 'https://api.atlassian.com',
    audience: 'api.atlassian.com',
    tokenExchangeUrl: 'https://exchange.example.com/',
  };
  const withJira = (jira: JiraConfig) => {
    window.__PELLORA_CONFIG__ = Object.freeze({
      slack: { clientId: '', authorizeUrl: '', apiBaseUrl: '' },
      outlook: {
        clientId: '',
        authorizeUrl: '',
        tokenUrl: '',
        graphBaseUrl: '',
        graphScopeUri: '',
      },
      jira,
    });
  };

  it('signs in at the injected addresses', async () => {
    withJira(production);
    const { calls } = signIn({ exchange: () => answer(granted), sites: () => answer([acme]) });
    await jiraConnector.connect();
    expect(String(calls[1]?.args.url)).toMatch(
      /^https:\/\/auth\.atlassian\.com\/authorize\?audience=api\.atlassian\.com&client_id=AbCdEfGhIjKlMnOpQrStUvWxYz012345&/,
    );
    expect(urls(calls)).toEqual([
      'https://exchange.example.com/jira/token',
      'https://api.atlassian.com/oauth/token/accessible-resources',
    ]);
  });

  it('a build without the token-exchange service refuses at once, opening and storing nothing', async () => {
    withJira({ ...production, tokenExchangeUrl: '' });
    const { calls } = signIn({ exchange: () => answer(granted), sites: () => answer([acme]) });
    await expect(jiraConnector.connect()).rejects.toEqual(
      new ConnectorError('not_set_up', 'Jira & Confluence sign-in is not set up in this build'),
    );
    expect(calls).toEqual([]);
  });
});

describe('Jira & Confluence fetchMentions', () => {
  const common = {
    connectorId: 'jira',
    source: 'jira',
    status: 'new',
    updatedAt: new Date(NOW).toISOString(),
  };

  it('reads the sites, then each product on the one site, and gives Jira’s items first', async () => {
    const calls = jiraHost(searches);
    const items = await fetchJira();
    expect(
      calls.map(({ name, args }) => [name, args.url, args.bearerToken, args.maxBytes]),
    ).toEqual([
      ['keychain_get', undefined, undefined, undefined],
      ['http_request', sitesUrl, 'at-old', 262144],
      ['http_request', jiraSearch(), 'at-old', 8388608],
      ['http_request', confluenceSearch(), 'at-old', 1048576],
    ]);
    expect(items).toStrictEqual([
      {
        mention: {
          ...common,
          id: issueId('10042'),
          author: 'Grace Hopper',
          contextTitle: 'PEL-42: Fix the tray icon',
          snippet: 'The icon is blurry\non HiDPI screens',
          fullContext: 'The icon is blurry\non HiDPI screens',
          url: 'https://acme.atlassian.net/browse/PEL-42',
          createdAt: '2024-04-29T08:15:00.000Z',
          dueDate: '2024-05-03',
          urgencyBucket: 'week',
        },
        replyTarget: { cloudId: cloud, kind: 'issue', issueId: '10042' },
      },
      {
        mention: {
          ...common,
          id: `jira-${cloud}-page-98765`,
          author: 'Ada Lovelace',
          contextTitle: 'Release plan',
          snippet: 'Ask Dana about the date',
          fullContext: 'Ask Dana about the date',
          url: 'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan',
          createdAt: '2024-04-28T07:00:00.000Z',
          urgencyBucket: 'today',
        },
        replyTarget: { cloudId: cloud, kind: 'page', pageId: '98765' },
      },
      {
        mention: {
          ...common,
          id: `jira-${cloud}-comment-98765-55501`,
          author: 'Alan Turing',
          contextTitle: 'Comment on Release plan',
          snippet: '@Dana can you confirm?',
          fullContext: '@Dana can you confirm?',
          url: 'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan?focusedCommentId=55501',
          createdAt: '2024-04-30T12:30:00.000Z',
          urgencyBucket: 'today',
        },
        replyTarget: { cloudId: cloud, kind: 'comment', pageId: '98765', commentId: '55501' },
      },
    ]);
  });

  it('reads every site, in name order, each item named with its site and an id that names it', async () => {
    const betaIssue = { ...issue, key: 'BET-7' };
    const calls = jiraHost({
      // Beta grants Jira only; a site listed twice adds its scopes; one without an id is no site.
      sites: () =>
        answer([
          { ...beta, scopes: ['read:jira-work'] },
          { ...acme, scopes: ['read:jira-work'] },
          { name: 'No id' },
          { ...acme, scopes: ['search:confluence'] },
        ]),
      jira: (_, url) => answer(jiraPage(url.pathname.includes(cloud2) ? betaIssue : issue)),
      confluence: () => answer(confluencePage(page)),
    });
    const items = await mentions();
    expect(urls(calls)).toEqual([
      sitesUrl,
      jiraSearch(cloud),
      confluenceSearch(cloud),
      jiraSearch(cloud2),
    ]);
    expect(items.map((m) => [m.id, m.contextTitle, m.url])).toEqual([
      [
        issueId('10042'),
        'Acme › PEL-42: Fix the tray icon',
        'https://acme.atlassian.net/browse/PEL-42',
      ],
      [
        `jira-${cloud}-page-98765`,
        'Acme › Release plan',
        'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan',
      ],
      // The same issue number on another site is another mention.
      [
        issueId('10042', cloud2),
        'Beta › BET-7: Fix the tray icon',
        'https://beta.atlassian.net/browse/BET-7',
      ],
    ]);
  });

  it('has every search in flight together', async () => {
    // Jira answers only once Confluence was asked: one search awaited before the other never ends.
    let confluenceAsked: () => void = () => undefined;
    const asked = new Promise<void>((resolve) => {
      confluenceAsked = resolve;
    });
    jiraHost({
      jira: async () => {
        await asked;
        return answer(jiraPage(issue));
      },
      confluence: () => {
        confluenceAsked();
        return answer(confluencePage(page));
      },
    });
    expect(await ids()).toEqual([issueId('10042'), `jira-${cloud}-page-98765`]);
  });

  it('reads Jira’s pages by their tokens until the last', async () => {
    const pages: Record<string, unknown> = {
      '': { issues: [issue], nextPageToken: 'tok-2', isLast: false },
      'tok-2': { issues: [{ ...issue, id: '2' }], nextPageToken: 'tok-3', isLast: false },
      'tok-3': { issues: [{ ...issue, id: '3' }], isLast: true },
    };
    const calls = jiraHost({
      jira: (_, url) => answer(pages[url.searchParams.get('nextPageToken') ?? '']),
      confluence: () => answer(confluencePage()),
    });
    expect(await ids()).toEqual([issueId('10042'), issueId('2'), issueId('3')]);
    expect(urls(calls).filter((url) => url.includes('/ex/jira/'))).toEqual([
      jiraSearch(),
      jiraSearch(cloud, 'tok-2'),
      jiraSearch(cloud, 'tok-3'),
    ]);
    expect(warn).not.toHaveBeenCalled();
  });

  it('stops at four pages of Jira a sync and says so', async () => {
    let n = 0;
    const calls = jiraHost({
      jira: () => {
        n += 1;
        return answer({
          issues: Array.from({ length: 50 }, (_, i) => ({ ...issue, id: String(n * 100 + i) })),
          nextPageToken: `tok-${String(n)}`,
          isLast: false,
        });
      },
      confluence: () => answer(confluencePage()),
    });
    expect(await ids()).toHaveLength(200);
    expect(urls(calls).filter((url) => url.includes('/ex/jira/'))).toHaveLength(4);
    expect(warn.mock.calls).toEqual([
      ['Jira on Acme: more items than one sync reads; the first 200 were read'],
    ]);
  });

  it('follows Confluence’s next link under the site’s wiki, and no link elsewhere', async () => {
    const next = '/rest/api/search?cql=mention+%3D+currentUser%28%29&limit=25&cursor=raNDoMsTRiNg';
    const calls = jiraHost({
      jira: () => answer(jiraPage()),
      confluence: (_, url) =>
        url.searchParams.has('cursor')
          ? answer({ ...confluencePage(comment), _links: { next: 'https://elsewhere.example/x' } })
          : answer({ ...confluencePage(page), _links: { ...confluencePage()._links, next } }),
    });
    expect(await ids()).toEqual([`jira-${cloud}-page-98765`, `jira-${cloud}-comment-98765-55501`]);
    expect(urls(calls).filter((url) => url.includes('/ex/confluence/'))).toEqual([
      confluenceSearch(),
      `${api}/ex/confluence/${cloud}/wiki${next}`,
    ]);
  });

  const fields = issue.fields;
  it.each([
    {
      name: 'no reporter',
      change: { fields: { ...fields, reporter: null } },
      expected: { author: 'Unknown reporter' },
    },
    {
      name: 'a reporter without a name',
      change: { fields: { ...fields, reporter: { accountId: 'x', displayName: '' } } },
      expected: { author: 'Unknown reporter' },
    },
    {
      name: 'no description',
      change: { fields: { ...fields, description: null } },
      expected: { snippet: 'Fix the tray icon', fullContext: 'Fix the tray icon' },
    },
    {
      name: 'a description with nothing to read',
      change: { fields: { ...fields, description: doc({ type: 'paragraph' }) } },
      expected: { snippet: 'Fix the tray icon' },
    },
    {
      name: 'a negative offset',
      change: { fields: { ...fields, created: '2024-04-30T23:30:00.000-0700' } },
      expected: { createdAt: '2024-05-01T06:30:00.000Z' },
    },
    {
      name: 'an offset with a colon, no milliseconds',
      change: { fields: { ...fields, created: '2024-04-30T23:30:00+05:30' } },
      expected: { createdAt: '2024-04-30T18:00:00.000Z' },
    },
    {
      name: 'a time in UTC',
      change: { fields: { ...fields, created: '2024-04-30T23:30:00.123Z' } },
      expected: { createdAt: '2024-04-30T23:30:00.123Z' },
    },
    { name: 'a numeric id', change: { id: 10042 }, expected: { id: issueId('10042') } },
  ])('a Jira issue with $name', async ({ change, expected }) => {
    jiraHost({
      jira: () => answer(jiraPage({ ...issue, ...change })),
      confluence: () => answer(confluencePage()),
    });
    const [mention] = await mentions();
    expect(mention).toMatchObject(expected);
  });

  it.each([
    { name: 'no due date', duedate: null },
    { name: 'a due date that is no day', duedate: '2024-02-30' },
    { name: 'a due date with a time', duedate: '2024-05-03T00:00:00.000+0000' },
  ])('a Jira issue with $name carries none and waits today', async ({ duedate }) => {
    jiraHost({
      jira: () => answer(jiraPage({ ...issue, fields: { ...fields, duedate } })),
      confluence: () => answer(confluencePage()),
    });
    const [mention] = await mentions();
    expect(mention).not.toHaveProperty('dueDate');
    expect(mention?.urgencyBucket).toBe('today');
  });

  it.each([
    { name: 'no creation time', created: undefined },
    { name: 'a time without a zone', created: '2024-04-30T23:30:00.000' },
    { name: 'not a time', created: 'yesterday' },
  ])('a Jira issue with $name is refused by name and the others arrive', async ({ created }) => {
    jiraHost({
      jira: () =>
        answer(jiraPage({ ...issue, key: 'PEL-1', fields: { ...fields, created } }, issue)),
      confluence: () => answer(confluencePage(page)),
    });
    const items = await fetchJira();
    expect(items[0]).toEqual({
      refused: new ConnectorError(
        'bad_answer',
        'Jira & Confluence returned an item without a creation time',
      ),
      itemId: `${cloud} PEL-1`,
    });
    expect(items.slice(1).map((item) => 'mention' in item && item.mention.id)).toEqual([
      issueId('10042'),
      `jira-${cloud}-page-98765`,
    ]);
  });

  it('falls back to the site’s wiki when the search reply names no base', async () => {
    jiraHost({
      jira: () => answer(jiraPage()),
      confluence: () => answer({ ...confluencePage(page), _links: undefined }),
    });
    const [mention] = await mentions();
    expect(mention?.url).toBe(
      'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan',
    );
  });

  it('links nothing on a site without an address', async () => {
    const { url: _, ...noUrl } = acme;
    jiraHost({
      sites: () => answer([noUrl]),
      jira: () => answer(jiraPage(issue)),
      confluence: () => answer({ ...confluencePage(page), _links: {} }),
    });
    expect((await mentions()).map((m) => m.url)).toEqual(['', '']);
  });

  const content = page.content;
  it.each([
    {
      name: 'no excerpt',
      change: { excerpt: undefined },
      expected: { snippet: 'Release plan', fullContext: 'Release plan' },
    },
    {
      name: 'an excerpt of highlight markers only',
      change: { excerpt: '@@@hl@@@@@@endhl@@@ ' },
      expected: { snippet: 'Release plan' },
    },
    {
      name: 'an escaped excerpt, decoded as text once',
      change: {
        excerpt:
          'Q3 &quot;plan&quot; &amp; @@@hl@@@Dana@@@endhl@@@&#39;s &#x1F600; &lt;b&gt;&amp;lt;&nbsp;&hellip; &bogus;',
      },
      expected: { snippet: 'Q3 "plan" & Dana\'s 😀 <b>&lt;\u00a0… &bogus;' },
    },
    {
      name: 'no author',
      change: { content: { ...content, history: { createdDate: '2024-04-28T07:00:00.000Z' } } },
      expected: { author: 'Unknown author' },
    },
    {
      name: 'no history, so the last change’s time',
      change: { content: { ...content, history: undefined } },
      expected: { author: 'Unknown author', createdAt: '2024-04-30T09:00:00.000Z' },
    },
    {
      name: 'no title of its own, so the search’s without markers or escapes',
      change: {
        content: { ...content, title: undefined },
        title: 'R&amp;D @@@hl@@@plan@@@endhl@@@',
      },
      expected: { contextTitle: 'R&D plan' },
    },
    {
      name: 'no web link of its own, so the search result’s',
      change: { content: { ...content, _links: {} } },
      expected: { url: 'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan' },
    },
    {
      name: 'no web link at all',
      change: { content: { ...content, _links: {} }, url: undefined },
      expected: { url: '' },
    },
  ])('a Confluence page with $name', async ({ change, expected }) => {
    jiraHost({
      jira: () => answer(jiraPage()),
      confluence: () => answer(confluencePage({ ...page, ...change })),
    });
    const [mention] = await mentions();
    expect(mention).toMatchObject(expected);
  });

  it('a Confluence comment with no container title takes its own', async () => {
    jiraHost({
      jira: () => answer(jiraPage()),
      confluence: () =>
        answer(
          confluencePage({
            ...comment,
            content: { ...comment.content, container: { id: '98765', type: 'page' } },
          }),
        ),
    });
    const [mention] = await mentions();
    expect(mention).toMatchObject({ contextTitle: 'Comment on Re: Release plan' });
  });

  it('refuses a Confluence comment without its page, which leaves it without an id', async () => {
    jiraHost({
      jira: () => answer(jiraPage()),
      confluence: () =>
        answer(
          confluencePage({ ...comment, content: { ...comment.content, container: undefined } }),
        ),
    });
    expect(await fetchJira()).toEqual([
      {
        refused: new ConnectorError(
          'bad_answer',
          'Jira & Confluence returned an item without an id',
        ),
        itemId: `${cloud} comment 55501`,
      },
    ]);
  });

  it('keeps only pages and comments on pages, which a reply can be posted under', async () => {
    const blogpost = { ...page, content: { ...page.content, id: '1', type: 'blogpost' } };
    const onBlogpost = {
      ...comment,
      content: { ...comment.content, container: { id: '1', type: 'blogpost', title: 'News' } },
    };
    const attachment = { ...page, content: { ...page.content, id: '2', type: 'attachment' } };
    jiraHost({
      jira: () => answer(jiraPage()),
      confluence: () => answer(confluencePage(blogpost, onBlogpost, attachment, {}, null, page)),
    });
    expect(await ids()).toEqual([`jira-${cloud}-page-98765`]);
  });

  const jiraRefusal = answer(
    { errorMessages: ["Field 'duedate' does not exist."], errors: {} },
    400,
  );
  const confluenceRefusal = answer(
    { statusCode: 400, message: 'Could not parse cql : mention = currentUser(', data: {} },
    400,
  );
  const confluenceItems = [`jira-${cloud}-page-98765`, `jira-${cloud}-comment-98765-55501`];
  // What a refused half logs, and the failure its product is reported with: named, with the cause.
  it.each<{
    name: string;
    routes: Routes;
    logged: unknown[][];
    expected: string[];
    partsFailed: { part: string; error: ConnectorError }[];
  }>([
    {
      name: 'Jira refuses the query',
      routes: { jira: () => jiraRefusal },
      logged: [
        [
          'Jira search failed on Acme:',
          new ConnectorError('provider_error', "Field 'duedate' does not exist.", '400'),
        ],
      ],
      expected: confluenceItems,
      partsFailed: [
        {
          part: 'Jira',
          error: new ConnectorError(
            'provider_error',
            "Jira could not be searched: Field 'duedate' does not exist.",
            '400',
          ),
        },
      ],
    },
    {
      name: 'Jira’s search is gone (410, no body)',
      routes: { jira: () => answer(null, 410) },
      logged: [
        [
          'Jira search failed on Acme:',
          new ConnectorError('provider_error', 'The service no longer offers it (HTTP 410)', '410'),
        ],
      ],
      expected: confluenceItems,
      partsFailed: [
        {
          part: 'Jira',
          error: new ConnectorError(
            'provider_error',
            'Jira could not be searched: The service no longer offers it (HTTP 410)',
            '410',
          ),
        },
      ],
    },
    {
      name: 'Jira cannot be reached',
      routes: {
        jira: () => Promise.reject(new HostFailure('http.unreachable', 'connection refused')),
      },
      logged: [
        [
          'Jira search failed on Acme:',
          new ConnectorError(
            'unreachable',
            'Pellora could not reach Jira & Confluence',
            'connection refused',
          ),
        ],
      ],
      expected: confluenceItems,
      partsFailed: [
        {
          part: 'Jira',
          error: new ConnectorError(
            'unreachable',
            'Jira could not be searched: Pellora could not reach Jira & Confluence',
            'connection refused',
          ),
        },
      ],
    },
    {
      name: 'Confluence refuses',
      routes: { confluence: () => confluenceRefusal },
      logged: [
        [
          'Confluence search failed on Acme:',
          new ConnectorError(
            'provider_error',
            'Could not parse cql : mention = currentUser(',
            '400',
          ),
        ],
      ],
      expected: [issueId('10042')],
      partsFailed: [
        {
          part: 'Confluence',
          error: new ConnectorError(
            'provider_error',
            'Confluence could not be searched: Could not parse cql : mention = currentUser(',
            '400',
          ),
        },
      ],
    },
    {
      // A proxy's error page is no JSON: the host gives a null body and the status.
      name: 'Confluence answers 400 with an HTML error page',
      routes: { confluence: () => answer(null, 400) },
      logged: [
        [
          'Confluence search failed on Acme:',
          new ConnectorError(
            'provider_error',
            'The service did not accept the request (HTTP 400)',
            '400',
          ),
        ],
      ],
      expected: [issueId('10042')],
      partsFailed: [
        {
          part: 'Confluence',
          error: new ConnectorError(
            'provider_error',
            'Confluence could not be searched: The service did not accept the request (HTTP 400)',
            '400',
          ),
        },
      ],
    },
    {
      name: 'Confluence answers what is no search page',
      routes: { confluence: () => answer({ results: 'none' }) },
      logged: [
        [
          'Confluence search failed on Acme:',
          new ConnectorError('bad_answer', 'The answer was not search results Pellora can read'),
        ],
      ],
      expected: [issueId('10042')],
      partsFailed: [
        {
          part: 'Confluence',
          error: new ConnectorError(
            'bad_answer',
            'Confluence could not be searched: The answer was not search results Pellora can read',
          ),
        },
      ],
    },
    {
      name: 'one site fails',
      routes: {
        sites: () => answer([acme, { ...beta, scopes: ['read:jira-work'] }]),
        jira: (_, url) =>
          url.pathname.includes(cloud2) ? answer(null, 503) : answer(jiraPage(issue)),
      },
      logged: [
        [
          'Jira search failed on Beta:',
          new ConnectorError(
            'provider_error',
            'The service had a problem of its own (HTTP 503)',
            '503',
          ),
        ],
      ],
      expected: [issueId('10042'), ...confluenceItems],
      partsFailed: [
        {
          part: 'Jira',
          error: new ConnectorError(
            'provider_error',
            'Jira could not be searched on Beta: The service had a problem of its own (HTTP 503)',
            '503',
          ),
        },
      ],
    },
    {
      name: 'a site grants neither search',
      routes: { sites: () => answer([{ ...acme, scopes: ['write:jira-work'] }]) },
      logged: [],
      expected: [],
      partsFailed: [],
    },
  ])(
    'when $name it is logged, the rest arrive and the product is reported',
    async ({ routes, logged, expected, partsFailed }) => {
      jiraHost(routes);
      const fetched = await jiraConnector.fetchParts?.({ connectorId: 'jira', value: null });
      expect(fetched?.items.map((item) => ('mention' in item ? item.mention.id : item))).toEqual(
        expected,
      );
      expect(fetched?.partsFailed).toEqual(partsFailed);
      expect(log.mock.calls).toEqual(logged);
    },
  );

  it('fails when every search failed, after logging each', async () => {
    jiraHost({ jira: () => jiraRefusal, confluence: () => confluenceRefusal });
    await expect(fetchJira()).rejects.toEqual(
      new ConnectorError(
        'provider_error',
        "Jira could not be searched: Field 'duedate' does not exist.",
        '400',
      ),
    );
    expect(log.mock.calls).toHaveLength(2);
  });

  it('fails with the gateway’s words when the sites cannot be listed', async () => {
    jiraHost({ sites: () => answer({ code: 500, message: 'Internal Server Error' }, 500) });
    await expect(fetchJira()).rejects.toEqual(
      new ConnectorError('provider_error', 'Internal Server Error', '500'),
    );
  });

  it('renews a refused token once through the service and asks again with the new one', async () => {
    let refusedOnce = false;
    const calls = jiraHost({
      exchange: () => answer({ access_token: 'at-new', refresh_token: 'rt-new', expires_in: 3600 }),
      sites: (args) => {
        if (args.bearerToken === 'at-old' && !refusedOnce) {
          refusedOnce = true;
          return unauthorized;
        }
        return answer([acme]);
      },
    });
    expect(await ids()).toHaveLength(3);
    expect(requests(calls).map((call) => [String(call.args.url), call.args.bearerToken])).toEqual([
      [sitesUrl, 'at-old'],
      [exchangeUrl, undefined],
      [sitesUrl, 'at-new'],
      [jiraSearch(), 'at-new'],
      [confluenceSearch(), 'at-new'],
    ]);
    expect(stored(calls)).toMatchObject({ accessToken: 'at-new', refreshToken: 'rt-new' });
  });

  it('a token refused again after its renewal is an expired sign-in', async () => {
    jiraHost({
      exchange: () => answer({ access_token: 'at-new', refresh_token: 'rt-new' }),
      sites: () => unauthorized,
    });
    await expect(fetchJira()).rejects.toEqual(
      new ConnectorError(
        'sign_in_expired',
        'Jira & Confluence sign-in has expired; connect Jira & Confluence again',
      ),
    );
  });

  it('waits as long as a 429 says, and calls nothing meanwhile', async () => {
    const calls = jiraHost({ sites: () => answer(null, 429, { 'retry-after': '30' }) });
    await expect(fetchJira()).rejects.toMatchObject({ code: 'rate_limited', retryAt: at(30_000) });
    await expect(fetchJira()).rejects.toMatchObject({ code: 'rate_limited' });
    expect(requests(calls)).toHaveLength(1);
  });

  it('gives nothing and asks nothing without a sign-in', async () => {
    const calls = jiraHost(searches, null);
    expect(await fetchJira()).toEqual([]);
    expect(requests(calls)).toEqual([]);
  });

  it.each([
    { name: 'without a site', stored: JSON.stringify({ ...record, cloudId: undefined }) },
    { name: 'without an access token', stored: JSON.stringify({ ...record, accessToken: 7 }) },
  ])('a token record $name fails the fetch until connected again', async ({ stored }) => {
    const calls = jiraHost(searches, stored);
    await expect(fetchJira()).rejects.toEqual(
      new ConnectorError(
        'sign_in_expired',
        'The saved Jira & Confluence sign-in cannot be read; connect Jira & Confluence again',
      ),
    );
    expect(requests(calls)).toEqual([]);
  });
});

describe('Jira & Confluence token refresh', () => {
  const rotated = answer({ access_token: 'at-new', refresh_token: 'rt-new', expires_in: 3600 });
  const expiringIn = (ms: number) => JSON.stringify({ ...record, expiresAt: at(ms) });
  const exchanges = (calls: Call[]) => urls(calls).filter((url) => url === exchangeUrl);

  it.each([
    { name: 'expires in 59 s', stored: expiringIn(59_000), refresh: true },
    { name: 'expires in exactly 60 s', stored: expiringIn(60_000), refresh: true },
    { name: 'expires in 61 s', stored: expiringIn(61_000), refresh: false },
    { name: 'expired an hour ago', stored: expiringIn(-3_600_000), refresh: true },
    {
      name: 'unreadable expiry',
      stored: JSON.stringify({ ...record, expiresAt: 'soon' }),
      refresh: true,
    },
  ])('$name: refreshed first is $refresh', async ({ stored, refresh }) => {
    const calls = jiraHost({ ...searches, exchange: () => rotated }, stored);
    await fetchJira();
    expect(exchanges(calls)).toHaveLength(refresh ? 1 : 0);
    const tokens = requests(calls)
      .filter((call) => call.args.url !== exchangeUrl)
      .map((call) => call.args.bearerToken);
    expect(tokens).toEqual(Array(3).fill(refresh ? 'at-new' : 'at-old'));
  });

  it('refreshes through the service and stores the rotated tokens, keeping the sites', async () => {
    const calls = jiraHost({ ...searches, exchange: () => rotated }, expiringIn(30_000));
    await fetchJira();
    // The record is read again right before the renewal, in case another sync renewed it.
    expect(calls.map((call) => call.name).slice(0, 4)).toEqual([
      'keychain_get',
      'keychain_get',
      'http_request',
      'keychain_set',
    ]);
    expect(calls[2]?.args).toEqual({
      method: 'POST',
      url: exchangeUrl,
      maxBytes: 65536,
      json: { grant_type: 'refresh_token', refresh_token: 'rt-old' },
    });
    expect(stored(calls)).toStrictEqual({
      ...record,
      accessToken: 'at-new',
      refreshToken: 'rt-new',
      expiresAt: at(3_600_000),
    });
  });

  it('keeps the refresh token used when the reply brings none', async () => {
    const calls = jiraHost(
      { ...searches, exchange: () => answer({ access_token: 'at-new', expires_in: 600 }) },
      expiringIn(0),
    );
    await fetchJira();
    expect(stored(calls)).toMatchObject({ refreshToken: 'rt-old', expiresAt: at(600_000) });
  });

  it.each([
    {
      name: 'its description',
      reply: answer(
        { error: 'invalid_grant', error_description: 'Unknown or invalid refresh token.' },
        403,
      ),
      error: new ConnectorError(
        'sign_in_expired',
        'Unknown or invalid refresh token.',
        'invalid_grant',
      ),
    },
    {
      name: 'its code',
      reply: answer({ error: 'invalid_grant' }, 403),
      error: new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    },
    {
      name: 'our text',
      reply: answer(null, 502),
      error: new ConnectorError('bad_answer', 'Failed to refresh the Jira & Confluence connection'),
    },
  ])(
    'a failed refresh fails the fetch with $name and keeps the record',
    async ({ reply, error }) => {
      const calls = jiraHost({ ...searches, exchange: () => reply }, expiringIn(0));
      await expect(fetchJira()).rejects.toEqual(error);
      expect(urls(calls)).toEqual([exchangeUrl]);
      expect(calls.map((call) => call.name)).not.toContain('keychain_set');
    },
  );

  it('a build without the service cannot refresh', async () => {
    window.__PELLORA_CONFIG__ = Object.freeze({
      slack: { clientId: '', authorizeUrl: '', apiBaseUrl: '' },
      outlook: {
        clientId: '',
        authorizeUrl: '',
        tokenUrl: '',
        graphBaseUrl: '',
        graphScopeUri: '',
      },
      jira: {
        clientId: 'x',
        authorizeUrl: '',
        apiBaseUrl: api,
        audience: '',
        tokenExchangeUrl: '',
      },
    });
    const calls = jiraHost(searches, expiringIn(0));
    await expect(fetchJira()).rejects.toEqual(
      new ConnectorError('not_set_up', 'Jira & Confluence sign-in is not set up in this build'),
    );
    expect(requests(calls)).toEqual([]);
  });
});

describe('Jira & Confluence mappers', () => {
  const site = { cloudId: cloud, url: 'https://acme.atlassian.net' };
  const at = (time: Date) => jiraIssueMention(issue, site, time);
  const due = (duedate: string | null) => ({ ...issue, fields: { ...issue.fields, duedate } });

  it('makes a mention with the due date and its bucket, and the issue on its site as the target', () => {
    expect(at(new Date(NOW))).toStrictEqual({
      mention: {
        id: issueId('10042'),
        connectorId: 'jira',
        source: 'jira',
        author: 'Grace Hopper',
        contextTitle: 'PEL-42: Fix the tray icon',
        snippet: 'The icon is blurry\non HiDPI screens',
        fullContext: 'The icon is blurry\non HiDPI screens',
        url: 'https://acme.atlassian.net/browse/PEL-42',
        dueDate: '2024-05-03',
        urgencyBucket: 'week',
        status: 'new',
        createdAt: '2024-04-29T08:15:00.000Z',
        updatedAt: new Date(NOW).toISOString(),
      },
      replyTarget: { cloudId: cloud, kind: 'issue', issueId: '10042' },
    });
  });

  it('moves an issue to overdue once its day has passed', () => {
    const bucket = (time: Date) => {
      const item = jiraIssueMention(due('2024-05-01'), site, time);
      return 'mention' in item ? item.mention.urgencyBucket : item.refused;
    };
    expect(bucket(new Date(2024, 4, 1, 23, 59, 59))).toBe('today');
    expect(bucket(new Date(2024, 4, 2, 0, 0, 1))).toBe('overdue');
  });

  it('drops a due date that is no day and stays today', () => {
    const item = jiraIssueMention(due('next sprint'), site, new Date(NOW));
    expect(item).toMatchObject({ mention: { urgencyBucket: 'today' } });
    expect('mention' in item && item.mention).not.toHaveProperty('dueDate');
  });

  it.each([
    {
      name: 'an issue',
      item: () => jiraIssueMention({ ...issue, id: undefined }, site, new Date(NOW)),
      itemId: `${cloud} PEL-42`,
    },
    {
      name: 'a page',
      item: () =>
        confluenceMention(
          { ...page, content: { ...page.content, id: undefined } },
          '',
          { ...site, label: 'Acme' },
          new Date(NOW),
        ),
      itemId: 'Acme page',
    },
  ])('refuses $name without an id', ({ item, itemId }) => {
    expect(item()).toEqual({
      refused: new ConnectorError('bad_answer', 'Jira & Confluence returned an item without an id'),
      itemId,
    });
  });

  it.each([
    { id: issueId('10042'), target: { cloudId: cloud, kind: 'issue', issueId: '10042' } },
    { id: `jira-${cloud}-page-98765`, target: { cloudId: cloud, kind: 'page', pageId: '98765' } },
    {
      id: `jira-${cloud}-comment-98765-55501`,
      target: { cloudId: cloud, kind: 'comment', pageId: '98765', commentId: '55501' },
    },
    // Stored before ids named their site: the sign-in's site.
    { id: 'jira-issue-10042', target: { kind: 'issue', issueId: '10042' } },
    {
      id: 'jira-comment-98765-55501',
      target: { kind: 'comment', pageId: '98765', commentId: '55501' },
    },
    { id: 'jira-10042', target: undefined },
    { id: `jira-${cloud}-comment-55501`, target: undefined },
  ])('reads $id back as its target', ({ id, target }) => {
    expect(replyTargetOf(id)).toEqual(target);
  });
});

describe('Jira & Confluence sync', () => {
  it('writes an issue with its due day, and a sync after that day moves it to overdue', async () => {
    const dueToday = { ...issue, fields: { ...issue.fields, duedate: '2024-05-01' } };
    const calls = fakeBridge((name, args) =>
      name === 'keychain_get'
        ? JSON.stringify({ ...record, expiresAt: at(7 * 86_400_000) })
        : name === 'plugin:sql|execute'
          ? [1, 0]
          : route(
              {
                jira: () => answer(jiraPage(dueToday)),
                confluence: () => answer(confluencePage()),
              },
              name,
              args,
            ),
    );
    const db = Database.get('sqlite:pellora.db');
    vi.setSystemTime(new Date(2024, 4, 1, 23, 59));
    await syncConnector(db, jiraConnector);
    vi.setSystemTime(new Date(2024, 4, 2, 0, 1));
    await syncConnector(db, jiraConnector);
    // id, due_date, urgency_bucket, status of each write, all through the statement that
    // replaces the bucket and the due day of a row already stored. Renames of ids stored in the
    // old form come first, once.
    const executes = calls.filter((call) => call.name === 'plugin:sql|execute');
    expect(executes.filter((call) => call.args.query === statements.renameMentionIds)).toHaveLength(
      3,
    );
    const writes = executes.filter((call) => call.args.query !== statements.renameMentionIds);
    expect(writes.map((call) => call.args.query)).toEqual([
      statements.syncMentions,
      statements.syncMentions,
    ]);
    expect(
      writes.flatMap((call) =>
        (JSON.parse(String((call.args.values as string[])[0])) as (string | null)[][]).map(
          (values) => [values[0], values[8], values[9], values[13]],
        ),
      ),
    ).toEqual([
      [issueId('10042'), '2024-05-01', 'today', 'new'],
      [issueId('10042'), '2024-05-01', 'overdue', 'new'],
    ]);
  });
});

function mention(id: string): Mention {
  return {
    id,
    connectorId: 'jira',
    source: 'jira',
    author: 'Grace Hopper',
    contextTitle: 'PEL-42: Fix the tray icon',
    snippet: 'x',
    fullContext: 'x',
    url: 'https://acme.atlassian.net/browse/PEL-42',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-04-29T08:15:00.000Z',
    updatedAt: '2024-05-01T07:00:00.000Z',
  };
}

describe('Jira & Confluence sendReply', () => {
  const commentCreated = () =>
    answer({ id: '10100', self: 'x', created: '2024-05-01T09:00:00.000+0000' }, 201);
  const footerCreated = () =>
    answer({ id: '60001', status: 'current', pageId: '98765', body: {}, _links: {} }, 201);
  const replies: Routes = { jira: commentCreated, confluence: footerCreated };
  const text = 'Fixed in <b>build</b> 42 & 43\nShip it';
  const storage = '<p>Fixed in &lt;b&gt;build&lt;/b&gt; 42 &amp; 43<br />Ship it</p>';
  const footerComments = (site: string) =>
    `${api}/ex/confluence/${site}/wiki/api/v2/footer-comments`;
  const jiraComment = (site: string, id: string) =>
    `${api}/ex/jira/${site}/rest/api/3/issue/${id}/comment`;
  const adf = {
    body: {
      type: 'doc',
      version: 1,
      content: [
        {
          type: 'paragraph',
          content: [
            { type: 'text', text: 'Fixed in <b>build</b> 42 & 43' },
            { type: 'hardBreak' },
            { type: 'text', text: 'Ship it' },
          ],
        },
      ],
    },
  };
  const body = { representation: 'storage', value: storage };

  it.each([
    {
      kind: 'a Jira issue on its site',
      id: issueId('10042', cloud2),
      args: { url: jiraComment(cloud2, '10042'), maxBytes: 524288, json: adf },
    },
    {
      kind: 'a Jira issue stored before ids named their site, on the sign-in’s site',
      id: 'jira-issue-10042',
      args: { url: jiraComment(cloud, '10042'), maxBytes: 524288, json: adf },
    },
    {
      kind: 'a Confluence page',
      id: `jira-${cloud2}-page-98765`,
      args: { url: footerComments(cloud2), maxBytes: 524288, json: { pageId: '98765', body } },
    },
    {
      kind: 'a Confluence comment, under it',
      id: `jira-${cloud2}-comment-98765-55501`,
      args: {
        url: footerComments(cloud2),
        maxBytes: 524288,
        json: { parentCommentId: '55501', body },
      },
    },
  ])('answers $kind with a comment', async ({ id, args }) => {
    const calls = jiraHost(replies);
    await expect(jiraConnector.sendReply?.(mention(id), text)).resolves.toBeUndefined();
    expect(calls).toEqual([
      { name: 'keychain_get', args: { service: 'pellora-jira', account: 'oauth-token' } },
      { name: 'http_request', args: { method: 'POST', bearerToken: 'at-old', ...args } },
    ]);
  });

  it.each([
    { text: 'On it', content: [{ type: 'text', text: 'On it' }] },
    {
      text: 'a\r\n\r\nb',
      content: [
        { type: 'text', text: 'a' },
        { type: 'hardBreak' },
        { type: 'hardBreak' },
        { type: 'text', text: 'b' },
      ],
    },
  ])('keeps a Jira reply free of empty text nodes: $text', async ({ text, content }) => {
    const calls = jiraHost(replies);
    await jiraConnector.sendReply?.(mention(issueId('1')), text);
    expect(calls.at(-1)?.args.json).toEqual({
      body: { type: 'doc', version: 1, content: [{ type: 'paragraph', content }] },
    });
  });

  it.each([
    {
      name: 'Jira’s first error message',
      id: issueId('10042'),
      reply: answer(
        {
          errorMessages: ['Issue does not exist or you do not have permission to see it.'],
          errors: {},
        },
        404,
      ),
      error: new ConnectorError(
        'provider_error',
        'Issue does not exist or you do not have permission to see it.',
        '404',
      ),
    },
    {
      name: 'Jira’s field error',
      id: issueId('10042'),
      reply: answer(
        { errorMessages: [], errors: { comment: 'Comment body can not be empty!' } },
        400,
      ),
      error: new ConnectorError('provider_error', 'Comment body can not be empty!', '400'),
    },
    {
      name: 'the Jira fallback',
      id: issueId('10042'),
      reply: answer(null, 500),
      error: new ConnectorError('provider_error', 'Failed to send Jira reply', '500'),
    },
    {
      name: 'a success without the comment',
      id: issueId('10042'),
      reply: answer({}, 201),
      error: new ConnectorError('bad_answer', 'Failed to send Jira reply', '201'),
    },
    {
      name: 'Confluence’s title, with its code for the log',
      id: `jira-${cloud}-comment-98765-55501`,
      reply: answer(
        {
          errors: [
            {
              status: 404,
              code: 'NOT_FOUND',
              title: 'Cannot find a comment with id [55501]',
              detail: null,
            },
          ],
        },
        404,
      ),
      error: new ConnectorError(
        'provider_error',
        'Cannot find a comment with id [55501]',
        'NOT_FOUND',
      ),
    },
    {
      name: 'Confluence’s title and detail',
      id: `jira-${cloud}-page-98765`,
      reply: answer(
        {
          errors: [
            {
              status: 400,
              code: 'INVALID_REQUEST_PARAMETER',
              title: 'Invalid body.',
              detail: 'The comment body must not be empty',
            },
          ],
        },
        400,
      ),
      error: new ConnectorError(
        'provider_error',
        'Invalid body: The comment body must not be empty',
        'INVALID_REQUEST_PARAMETER',
      ),
    },
    {
      name: 'the gateway’s message',
      id: `jira-${cloud}-page-98765`,
      reply: answer({ code: 403, message: 'Current user not permitted to use Confluence' }, 403),
      error: new ConnectorError(
        'provider_error',
        'Current user not permitted to use Confluence',
        '403',
      ),
    },
    {
      name: 'what a wordless 404 can mean',
      id: `jira-${cloud}-page-98765`,
      reply: answer(null, 404),
      error: new ConnectorError(
        'provider_error',
        'Confluence could not find this page or comment, or does not let you comment on it',
        '404',
      ),
    },
    {
      name: 'what a bare Not Found can mean',
      id: `jira-${cloud}-comment-98765-55501`,
      reply: answer(
        { errors: [{ status: 404, code: 'NOT_FOUND', title: 'Not Found', detail: null }] },
        404,
      ),
      error: new ConnectorError(
        'provider_error',
        'Confluence could not find this page or comment, or does not let you comment on it',
        'NOT_FOUND',
      ),
    },
    {
      name: 'the Confluence fallback',
      id: `jira-${cloud}-page-98765`,
      reply: answer({ errors: [] }, 500),
      error: new ConnectorError('provider_error', 'Failed to send Confluence reply', '500'),
    },
    {
      name: 'a Confluence success without the comment',
      id: `jira-${cloud}-page-98765`,
      reply: answer({}, 201),
      error: new ConnectorError('bad_answer', 'Failed to send Confluence reply', '201'),
    },
  ])('a refusal rejects with $name', async ({ id, reply, error }) => {
    jiraHost({ jira: () => reply, confluence: () => reply });
    await expect(jiraConnector.sendReply?.(mention(id), 'On it')).rejects.toEqual(error);
  });

  it('a 429 asks for fewer calls, until when it says', async () => {
    jiraHost({ jira: () => answer({}, 429, { 'retry-after': '120' }) });
    await expect(jiraConnector.sendReply?.(mention(issueId('1')), 'On it')).rejects.toMatchObject({
      code: 'rate_limited',
      retryAt: at(120_000),
    });
  });

  it('renews a refused token once and posts again', async () => {
    const calls = jiraHost({
      exchange: () => answer({ access_token: 'at-new', refresh_token: 'rt-new' }),
      jira: (args) => (args.bearerToken === 'at-old' ? unauthorized : commentCreated()),
    });
    await jiraConnector.sendReply?.(mention(issueId('1')), 'On it');
    expect(requests(calls).map((call) => call.args.bearerToken)).toEqual([
      'at-old',
      undefined,
      'at-new',
    ]);
  });

  it.each([
    { name: 'an id of no known kind', id: 'jira-10042' },
    { name: 'a comment id without its page', id: `jira-${cloud}-comment-55501` },
  ])('$name: rejects and sends nothing', async ({ id }) => {
    const calls = jiraHost(replies);
    await expect(jiraConnector.sendReply?.(mention(id), 'On it')).rejects.toEqual(
      new ConnectorError(
        'no_reply_target',
        'Could not tell which Jira or Confluence item to reply to',
      ),
    );
    expect(calls.map((call) => call.name)).toEqual(['keychain_get']);
  });

  it('puts ids into the path as single segments', async () => {
    const calls = jiraHost(replies);
    await jiraConnector.sendReply?.(mention(issueId('1/../2?x')), 'On it');
    expect(calls.at(-1)?.args.url).toBe(
      `${api}/ex/jira/${cloud}/rest/api/3/issue/1%2F..%2F2%3Fx/comment`,
    );
  });

  it('refreshes a token about to expire before replying', async () => {
    const calls = jiraHost(
      { ...replies, exchange: () => answer({ access_token: 'at-new', refresh_token: 'rt-new' }) },
      JSON.stringify({ ...record, expiresAt: at(10_000) }),
    );
    await jiraConnector.sendReply?.(mention(`jira-${cloud}-page-98765`), 'On it');
    expect(calls.at(-1)?.args.bearerToken).toBe('at-new');
  });

  it('rejects with the refresh failure and posts nothing', async () => {
    const calls = jiraHost(
      { ...replies, exchange: () => answer({ error: 'invalid_grant' }, 403) },
      JSON.stringify({ ...record, expiresAt: at(0) }),
    );
    await expect(jiraConnector.sendReply?.(mention(issueId('1')), 'On it')).rejects.toEqual(
      new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    );
    expect(urls(calls)).toEqual([exchangeUrl]);
  });

  describe('whether the sign-in allows a Confluence comment', () => {
    const sentence =
      'Connect Jira & Confluence again to reply on Confluence; the earlier sign-in does not let ' +
      'Pellora post comments.';
    const { scope: _, ...fromBefore } = record;
    const grantedBefore = JIRA_SCOPES.replace(' write:comment:confluence', '');
    const commenting = { ...acme, scopes: [...allScopes, 'write:comment:confluence'] };
    const page = `jira-${cloud}-page-98765`;

    it.each([
      {
        name: 'a stored grant without the scope refuses before any request',
        id: page,
        stored: { ...record, scope: grantedBefore },
        asked: [],
        sent: false,
      },
      {
        name: 'a grant from before Pellora kept its scopes asks the sites list, which lacks it',
        id: page,
        stored: fromBefore,
        asked: [sitesUrl],
        sent: false,
      },
      {
        name: 'a grant from before whose site lists the scope sends',
        id: page,
        stored: fromBefore,
        sites: [commenting],
        asked: [sitesUrl, footerComments(cloud)],
        sent: true,
      },
      {
        name: 'a grant from before on a site the list does not name leaves it to Confluence',
        id: `jira-${cloud2}-page-98765`,
        stored: fromBefore,
        asked: [sitesUrl, footerComments(cloud2)],
        sent: true,
      },
      {
        name: 'a Jira reply needs no Confluence scope',
        id: issueId('10042'),
        stored: { ...record, scope: grantedBefore },
        asked: [jiraComment(cloud, '10042')],
        sent: true,
      },
    ])('$name', async ({ id, stored, sites = [acme], asked, sent }) => {
      const calls = jiraHost({ ...replies, sites: () => answer(sites) }, JSON.stringify(stored));
      const reply = jiraConnector.sendReply?.(mention(id), 'On it');
      await (sent
        ? expect(reply).resolves.toBeUndefined()
        : expect(reply).rejects.toEqual(
            new ConnectorError('missing_scope', sentence, 'write:comment:confluence'),
          ));
      expect(urls(calls)).toEqual(asked);
    });

    it('a gateway that says the scope does not match asks for a new sign-in, renewing nothing', async () => {
      const calls = jiraHost({
        exchange: () => answer({ access_token: 'at-new', refresh_token: 'rt-new' }),
        confluence: () => answer({ code: 401, message: 'Unauthorized; scope does not match' }, 401),
      });
      await expect(jiraConnector.sendReply?.(mention(page), 'On it')).rejects.toEqual(
        new ConnectorError('missing_scope', sentence, '401'),
      );
      expect(urls(calls)).toEqual([footerComments(cloud)]);
    });
  });
});
