// The Jira & Confluence connector against a fake host: sign-in, token refresh, both searches, replies.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Database } from '../store/database';
import statements from '../store/statements.json';
import type { Mention } from '../store/types';
import { fakeBridge, type Call } from '../test-support/fakeBridge';
import { signInHost } from '../test-support/signInHost';
import type { JiraConfig } from './config';
import { ConnectorError } from './errors';
import { jiraConnector } from './jira';
import { confluenceMention, jiraIssueMention } from './jiraMentions';
import type { JiraTokenRecord } from './jiraToken';
import { syncConnector } from './sync';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// Local time, so that due-date buckets read the same in every zone: 1 May 2024, 09:00.
const NOW = new Date(2024, 4, 1, 9, 0).getTime();
const at = (ms: number) => new Date(NOW + ms).toISOString();
const api = 'http://127.0.0.1:17703';
const exchangeUrl = 'http://127.0.0.1:17704/jira/token';
const cloud = '11223344-a1b2-3c4d-5e6f-778899aabbcc';
const jiraSearch =
  `${api}/ex/jira/${cloud}/rest/api/3/search/jql` +
  '?jql=assignee+%3D+currentUser%28%29+AND+statusCategory+%21%3D+Done+ORDER+BY+updated+DESC' +
  '&maxResults=20&fields=summary%2Cdescription%2Creporter%2Cduedate%2Ccreated%2Cupdated%2Cstatus';
const confluenceSearch =
  `${api}/ex/confluence/${cloud}/wiki/rest/api/search` +
  '?cql=mention+%3D+currentUser%28%29+ORDER+BY+lastmodified+DESC' +
  '&limit=20&expand=content.history%2Ccontent.container';

const record: JiraTokenRecord = {
  accessToken: 'at-old',
  refreshToken: 'rt-old',
  expiresAt: at(3_600_000),
  cloudId: cloud,
  siteName: 'Acme',
  siteUrl: 'https://acme.atlassian.net',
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
const jiraReply = (...issues: unknown[]) => ({ issues, isLast: true });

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
const confluenceReply = (...results: unknown[]) => ({
  results,
  start: 0,
  limit: 20,
  size: results.length,
  _links: { base: 'https://acme.atlassian.net/wiki', context: '/wiki' },
});

type Route = (args: Record<string, unknown>) => unknown;
interface Routes {
  exchange?: Route;
  sites?: Route;
  jira?: Route;
  confluence?: Route;
}
// The host, the token-exchange service and the Atlassian API, each answering by address.
function route(routes: Routes, name: string, args: Record<string, unknown>): unknown {
  const url = String(args.url);
  const pick = url.endsWith('/jira/token')
    ? routes.exchange
    : url.endsWith('/oauth/token/accessible-resources')
      ? routes.sites
      : url.includes('/ex/jira/')
        ? routes.jira
        : url.includes('/ex/confluence/')
          ? routes.confluence
          : undefined;
  if (!name.startsWith('http_') || !pick) return null;
  return pick(args);
}

function jiraHost(routes: Routes, stored: string | null = JSON.stringify(record)): Call[] {
  return fakeBridge((name, args) => (name === 'keychain_get' ? stored : route(routes, name, args)));
}

const searches: Routes = {
  jira: () => jiraReply(issue),
  confluence: () => confluenceReply(page, comment),
};

let log: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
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
const names = (calls: Call[]) => calls.map((call) => call.name);
const stored = (calls: Call[]) =>
  JSON.parse(String(calls.find((call) => call.name === 'keychain_set')?.args.secret)) as unknown;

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
  const acme = {
    id: cloud,
    url: 'https://acme.atlassian.net',
    name: 'Acme',
    scopes: ['read:jira-work'],
    avatarUrl: 'https://site-admin-avatar-cdn.prod.public.atl-paas.net/avatars/240/site.png',
  };
  const signIn = (routes: Routes) =>
    signInHost({ answer: (name, args) => route(routes, name, args) });

  it('asks for consent with seven parameters in order, exchanges through the service, takes the first site', async () => {
    const { calls } = signIn({
      exchange: () => granted,
      sites: () => [acme, { ...acme, id: 'other', name: 'Other' }],
    });
    expect(await jiraConnector.connect()).toEqual({ connectorId: 'jira', connectedAs: 'Acme' });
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
            '&redirect_uri=http%3A%2F%2Flocalhost%3A17654%2Fcallback' +
            '&state=AAAAAAAAAAAAAAAAAAAAAA&response_type=code&prompt=consent',
        },
      },
      {
        name: 'http_post_json',
        args: {
          url: exchangeUrl,
          bearerToken: null,
          body: {
            grant_type: 'authorization_code',
            code: 'the-code',
            redirect_uri: 'http://localhost:17654/callback',
          },
        },
      },
      {
        name: 'http_get_json',
        args: { url: `${api}/oauth/token/accessible-resources`, bearerToken: 'at-new' },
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
            siteName: 'Acme',
            siteUrl: 'https://acme.atlassian.net',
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
    const { calls } = signIn({ exchange: () => granted, sites: () => [site] });
    expect(await jiraConnector.connect()).toEqual({ connectorId: 'jira', connectedAs: label });
    expect(stored(calls)).toMatchObject({ cloudId: 'c1', siteName: label });
  });

  it('stores no refresh token and an hour when the reply has neither, and no url for a site without one', async () => {
    const { calls } = signIn({
      exchange: () => ({ access_token: 'at-new' }),
      sites: () => [{ id: 'c1', name: 'Acme' }],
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
      reply: { error: 'invalid_grant', error_description: 'Invalid authorization code' },
      error: new ConnectorError('sign_in_expired', 'Invalid authorization code', 'invalid_grant'),
    },
    {
      name: 'the code',
      reply: { error: 'invalid_grant' },
      error: new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    },
    { name: 'our text', reply: {}, error: failed },
    { name: 'our text', reply: null, error: failed },
    { name: 'our text', reply: { access_token: '' }, error: failed },
  ])(
    'a failed exchange reports $name, asks for no sites and stores nothing',
    async ({ reply, error }) => {
      const { calls } = signIn({ exchange: () => reply, sites: () => [acme] });
      await expect(jiraConnector.connect()).rejects.toEqual(error);
      expect(names(calls)).not.toContain('http_get_json');
      expect(names(calls)).not.toContain('keychain_set');
    },
  );

  it('passes on the host’s text when the service cannot be reached', async () => {
    const refused = 'error sending request for url (http://127.0.0.1:17704/jira/token)';
    const { calls } = signIn({ exchange: () => Promise.reject(refused) });
    await expect(jiraConnector.connect()).rejects.toBe(refused);
    expect(names(calls)).not.toContain('keychain_set');
  });

  it.each([
    { name: 'an empty list', sites: [] },
    { name: 'a reply that is not a list', sites: { code: 401, message: 'Unauthorized' } },
    { name: 'nothing', sites: null },
    { name: 'a first site without an id', sites: [{ name: 'Acme' }, acme] },
  ])('$name of sites fails the sign-in and stores nothing', async ({ sites }) => {
    const { calls } = signIn({ exchange: () => granted, sites: () => sites });
    await expect(jiraConnector.connect()).rejects.toEqual(
      new ConnectorError(
        'provider_error',
        'No accessible Jira or Confluence sites found for this account',
      ),
    );
    expect(names(calls)).not.toContain('keychain_set');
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
    const { calls } = signIn({ exchange: () => granted, sites: () => [acme] });
    await jiraConnector.connect();
    expect(String(calls[1]?.args.url)).toMatch(
      /^https:\/\/auth\.atlassian\.com\/authorize\?audience=api\.atlassian\.com&client_id=AbCdEfGhIjKlMnOpQrStUvWxYz012345&/,
    );
    expect(calls.slice(2, 4).map((call) => call.args.url)).toEqual([
      'https://exchange.example.com/jira/token',
      'https://api.atlassian.com/oauth/token/accessible-resources',
    ]);
  });

  it('a build without the token-exchange service refuses at once, opening and storing nothing', async () => {
    withJira({ ...production, tokenExchangeUrl: '' });
    const { calls } = signIn({ exchange: () => granted, sites: () => [acme] });
    await expect(jiraConnector.connect()).rejects.toEqual(
      new ConnectorError('not_set_up', 'Jira & Confluence sign-in is not set up in this build'),
    );
    expect(calls).toEqual([]);
  });
});

describe('Jira & Confluence fetchMentions', () => {
  it('searches both products on the chosen site and gives their items, Jira first', async () => {
    const calls = jiraHost(searches);
    const items = await fetchJira();
    expect(calls).toEqual([
      { name: 'keychain_get', args: { service: 'pellora-jira', account: 'oauth-token' } },
      { name: 'http_get_json', args: { url: jiraSearch, bearerToken: 'at-old' } },
      { name: 'http_get_json', args: { url: confluenceSearch, bearerToken: 'at-old' } },
    ]);
    const common = {
      connectorId: 'jira',
      source: 'jira',
      status: 'new',
      updatedAt: new Date(NOW).toISOString(),
    };
    expect(items).toStrictEqual([
      {
        mention: {
          ...common,
          id: 'jira-issue-10042',
          author: 'Grace Hopper',
          contextTitle: 'PEL-42: Fix the tray icon',
          snippet: 'The icon is blurry\non HiDPI screens',
          fullContext: 'The icon is blurry\non HiDPI screens',
          url: 'https://acme.atlassian.net/browse/PEL-42',
          createdAt: '2024-04-29T08:15:00.000Z',
          dueDate: '2024-05-03',
          urgencyBucket: 'week',
        },
        replyTarget: { kind: 'issue', issueId: '10042' },
      },
      {
        mention: {
          ...common,
          id: 'jira-page-98765',
          author: 'Ada Lovelace',
          contextTitle: 'Release plan',
          snippet: 'Ask Dana about the date',
          fullContext: 'Ask Dana about the date',
          url: 'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan',
          createdAt: '2024-04-28T07:00:00.000Z',
          urgencyBucket: 'today',
        },
        replyTarget: { kind: 'page', pageId: '98765' },
      },
      {
        mention: {
          ...common,
          id: 'jira-comment-98765-55501',
          author: 'Alan Turing',
          contextTitle: 'Comment on Release plan',
          snippet: '@Dana can you confirm?',
          fullContext: '@Dana can you confirm?',
          url: 'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan?focusedCommentId=55501',
          createdAt: '2024-04-30T12:30:00.000Z',
          urgencyBucket: 'today',
        },
        replyTarget: { kind: 'comment', pageId: '98765', commentId: '55501' },
      },
    ]);
  });

  it('has both searches in flight together', async () => {
    // Jira answers only once Confluence was asked: one search awaited before the other never ends.
    let confluenceAsked: () => void = () => undefined;
    const asked = new Promise<void>((resolve) => {
      confluenceAsked = resolve;
    });
    jiraHost({
      jira: async () => {
        await asked;
        return jiraReply(issue);
      },
      confluence: () => {
        confluenceAsked();
        return confluenceReply(page);
      },
    });
    expect(await ids()).toEqual(['jira-issue-10042', 'jira-page-98765']);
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
    { name: 'a numeric id', change: { id: 10042 }, expected: { id: 'jira-issue-10042' } },
  ])('a Jira issue with $name', async ({ change, expected }) => {
    jiraHost({
      jira: () => jiraReply({ ...issue, ...change }),
      confluence: () => confluenceReply(),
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
      jira: () => jiraReply({ ...issue, fields: { ...fields, duedate } }),
      confluence: () => confluenceReply(),
    });
    const [mention] = await mentions();
    expect(mention).not.toHaveProperty('dueDate');
    expect(mention?.urgencyBucket).toBe('today');
  });

  it.each([
    { name: 'no creation time', created: undefined },
    { name: 'a time without a zone', created: '2024-04-30T23:30:00.000' },
    { name: 'not a time', created: 'yesterday' },
  ])('a Jira issue with $name is refused, as the store would', async ({ created }) => {
    jiraHost({
      jira: () => jiraReply({ ...issue, fields: { ...fields, created } }),
      confluence: () => confluenceReply(),
    });
    expect(await fetchJira()).toEqual([
      {
        refused: new ConnectorError(
          'bad_answer',
          'Jira & Confluence returned an item without a creation time',
        ),
      },
    ]);
  });

  it('links no Jira issue when the stored record has no site address', async () => {
    const { siteUrl: _, ...withoutSite } = record;
    jiraHost(
      {
        jira: () => jiraReply(issue),
        confluence: () => ({ ...confluenceReply(page), _links: {} }),
      },
      JSON.stringify(withoutSite),
    );
    expect((await mentions()).map((m) => m.url)).toEqual(['', '']);
  });

  it('falls back to the site’s wiki when the search reply names no base', async () => {
    jiraHost({
      jira: () => jiraReply(),
      confluence: () => ({ ...confluenceReply(page), _links: undefined }),
    });
    const [mention] = await mentions();
    expect(mention?.url).toBe(
      'https://acme.atlassian.net/wiki/spaces/ENG/pages/98765/Release+plan',
    );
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
      name: 'no title of its own, so the search’s without markers',
      change: { content: { ...content, title: undefined } },
      expected: { contextTitle: 'Release plan' },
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
      jira: () => jiraReply(),
      confluence: () => confluenceReply({ ...page, ...change }),
    });
    const [mention] = await mentions();
    expect(mention).toMatchObject(expected);
  });

  it('a Confluence comment with no container title takes its own', async () => {
    jiraHost({
      jira: () => jiraReply(),
      confluence: () =>
        confluenceReply({
          ...comment,
          content: { ...comment.content, container: { id: '98765', type: 'page' } },
        }),
    });
    const [mention] = await mentions();
    expect(mention).toMatchObject({
      contextTitle: 'Comment on Re: Release plan',
      id: 'jira-comment-98765-55501',
    });
  });

  it('refuses a Confluence comment without its page, which leaves it without an id', async () => {
    jiraHost({
      jira: () => jiraReply(),
      confluence: () =>
        confluenceReply({ ...comment, content: { ...comment.content, container: undefined } }),
    });
    expect(await fetchJira()).toEqual([
      {
        refused: new ConnectorError(
          'bad_answer',
          'Jira & Confluence returned an item without an id',
        ),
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
      jira: () => jiraReply(),
      confluence: () => confluenceReply(blogpost, onBlogpost, attachment, {}, null, page),
    });
    expect(await ids()).toEqual(['jira-page-98765']);
  });

  const gateway401 = { code: 401, message: 'Unauthorized' };
  const scopeRefused = { code: 401, message: 'Unauthorized; scope does not match' };
  it.each<{ name: string; routes: Routes; logged: unknown[][]; expected: string[] }>([
    {
      name: 'Jira refuses the query',
      routes: {
        jira: () => ({ errorMessages: ["Field 'duedate' does not exist."], errors: {} }),
      },
      logged: [['Jira search failed:', "Field 'duedate' does not exist."]],
      expected: ['jira-page-98765', 'jira-comment-98765-55501'],
    },
    {
      name: 'the gateway refuses Jira',
      routes: { jira: () => gateway401 },
      logged: [['Jira search failed:', 'Unauthorized']],
      expected: ['jira-page-98765', 'jira-comment-98765-55501'],
    },
    {
      name: 'Jira cannot be reached',
      routes: { jira: () => Promise.reject('error sending request') },
      logged: [['Jira search failed:', 'error sending request']],
      expected: ['jira-page-98765', 'jira-comment-98765-55501'],
    },
    {
      name: 'Confluence refuses',
      routes: {
        confluence: () => ({
          statusCode: 400,
          message: 'Could not parse cql : mention = currentUser(',
          data: { authorized: false, valid: true, errors: [] },
        }),
      },
      logged: [['Confluence search failed:', 'Could not parse cql : mention = currentUser(']],
      expected: ['jira-issue-10042'],
    },
    {
      name: 'the token lacks the search scope',
      routes: { confluence: () => scopeRefused },
      logged: [['Confluence search failed:', 'Unauthorized; scope does not match']],
      expected: ['jira-issue-10042'],
    },
    {
      name: 'both answer nothing',
      routes: { jira: () => null, confluence: () => ({}) },
      logged: [
        ['Jira search failed:', 'unknown error'],
        ['Confluence search failed:', 'unknown error'],
      ],
      expected: [],
    },
  ])(
    'when $name it is logged and the other side still arrives',
    async ({ routes, logged, expected }) => {
      jiraHost({ ...searches, ...routes });
      expect(await ids()).toEqual(expected);
      expect(log.mock.calls).toEqual(logged);
    },
  );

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
    expect(names(calls)).toEqual(['keychain_get']);
  });
});

describe('Jira & Confluence token refresh', () => {
  const rotated = { access_token: 'at-new', refresh_token: 'rt-new', expires_in: 3600 };
  const expiringIn = (ms: number) => JSON.stringify({ ...record, expiresAt: at(ms) });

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
    {
      name: 'expired, no refresh token',
      stored: JSON.stringify({ ...record, expiresAt: at(-1), refreshToken: undefined }),
      refresh: false,
    },
  ])('$name: refreshed first is $refresh', async ({ stored, refresh }) => {
    const calls = jiraHost({ ...searches, exchange: () => rotated }, stored);
    await fetchJira();
    const exchanges = calls.filter((call) => String(call.args.url).endsWith('/jira/token'));
    expect(exchanges).toHaveLength(refresh ? 1 : 0);
    const tokens = calls.filter((c) => c.name === 'http_get_json').map((c) => c.args.bearerToken);
    expect(tokens).toEqual(refresh ? ['at-new', 'at-new'] : ['at-old', 'at-old']);
  });

  it('refreshes through the service and stores the rotated tokens on the same site', async () => {
    const calls = jiraHost({ ...searches, exchange: () => rotated }, expiringIn(30_000));
    await fetchJira();
    expect(names(calls)).toEqual([
      'keychain_get',
      'http_post_json',
      'keychain_set',
      'http_get_json',
      'http_get_json',
    ]);
    expect(calls[1]?.args).toEqual({
      url: exchangeUrl,
      bearerToken: null,
      body: { grant_type: 'refresh_token', refresh_token: 'rt-old' },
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
      { ...searches, exchange: () => ({ access_token: 'at-new', expires_in: 600 }) },
      expiringIn(0),
    );
    await fetchJira();
    expect(stored(calls)).toMatchObject({ refreshToken: 'rt-old', expiresAt: at(600_000) });
  });

  it.each([
    {
      name: 'its description',
      reply: () => ({
        error: 'invalid_grant',
        error_description: 'Unknown or invalid refresh token.',
      }),
      logged: new ConnectorError(
        'sign_in_expired',
        'Unknown or invalid refresh token.',
        'invalid_grant',
      ),
    },
    {
      name: 'its code',
      reply: () => ({ error: 'invalid_grant' }),
      logged: new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    },
    {
      name: 'our text',
      reply: () => ({}),
      logged: new ConnectorError(
        'bad_answer',
        'Failed to refresh the Jira & Confluence connection',
      ),
    },
    {
      name: 'our text',
      reply: () => null,
      logged: new ConnectorError(
        'bad_answer',
        'Failed to refresh the Jira & Confluence connection',
      ),
    },
    {
      name: 'the host’s text',
      reply: () =>
        Promise.reject('error sending request for url (http://127.0.0.1:17704/jira/token)'),
      logged: 'error sending request for url (http://127.0.0.1:17704/jira/token)',
    },
  ])(
    'a failed refresh logs $name, keeps the record and gives no items',
    async ({ reply, logged }) => {
      const calls = jiraHost({ ...searches, exchange: reply }, expiringIn(0));
      expect(await fetchJira()).toEqual([]);
      expect(log.mock.calls).toEqual([['Jira token refresh failed:', logged]]);
      expect(names(calls)).toEqual(['keychain_get', 'http_post_json']);
    },
  );

  it('a build without the service logs why it cannot refresh', async () => {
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
    expect(await fetchJira()).toEqual([]);
    expect(log.mock.calls).toEqual([
      [
        'Jira token refresh failed:',
        new ConnectorError('not_set_up', 'Jira & Confluence sign-in is not set up in this build'),
      ],
    ]);
    expect(names(calls)).toEqual(['keychain_get']);
  });
});

describe('Jira & Confluence mappers', () => {
  const at = (time: Date) => jiraIssueMention(issue, record.siteUrl, time);
  const due = (duedate: string | null) => ({ ...issue, fields: { ...issue.fields, duedate } });

  it('makes a mention with the due date and its bucket, and the issue as its reply target', () => {
    expect(at(new Date(NOW))).toStrictEqual({
      mention: {
        id: 'jira-issue-10042',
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
      replyTarget: { kind: 'issue', issueId: '10042' },
    });
  });

  it('an issue without a due date: today, new, no due date', () => {
    const item = jiraIssueMention(due(null), record.siteUrl, new Date(NOW));
    expect(item).toMatchObject({
      mention: { id: 'jira-issue-10042', urgencyBucket: 'today', status: 'new' },
    });
    expect('mention' in item && item.mention).not.toHaveProperty('dueDate');
  });

  it('moves an issue to overdue once its day has passed', () => {
    const bucket = (time: Date) => {
      const item = jiraIssueMention(due('2024-05-01'), record.siteUrl, time);
      return 'mention' in item ? item.mention.urgencyBucket : item.refused;
    };
    expect(bucket(new Date(2024, 4, 1, 23, 59, 59))).toBe('today');
    expect(bucket(new Date(2024, 4, 2, 0, 0, 1))).toBe('overdue');
  });

  it('drops a due date that is no day and stays today', () => {
    const item = jiraIssueMention(due('next sprint'), record.siteUrl, new Date(NOW));
    expect(item).toMatchObject({ mention: { urgencyBucket: 'today' } });
    expect('mention' in item && item.mention).not.toHaveProperty('dueDate');
  });

  it.each([
    {
      name: 'an issue',
      item: () => jiraIssueMention({ ...issue, id: undefined }, undefined, new Date(NOW)),
    },
    {
      name: 'a page',
      item: () =>
        confluenceMention(
          { ...page, content: { ...page.content, id: undefined } },
          '',
          new Date(NOW),
        ),
    },
  ])('refuses $name without an id', ({ item }) => {
    expect(item()).toEqual({
      refused: new ConnectorError('bad_answer', 'Jira & Confluence returned an item without an id'),
    });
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
              { jira: () => jiraReply(dueToday), confluence: () => confluenceReply() },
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
    // replaces the bucket and the due day of a row already stored.
    const writes = calls.filter((call) => call.name === 'plugin:sql|execute');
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
      ['jira-issue-10042', '2024-05-01', 'today', 'new'],
      ['jira-issue-10042', '2024-05-01', 'overdue', 'new'],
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
  const commentCreated = () => ({
    id: '10100',
    self: 'x',
    created: '2024-05-01T09:00:00.000+0000',
  });
  const contentCreated = () => ({ id: '60001', type: 'comment', status: 'current' });
  const replies: Routes = { jira: commentCreated, confluence: contentCreated };
  const text = 'Fixed in <b>build</b> 42 & 43\nShip it';
  const storage = '<p>Fixed in &lt;b&gt;build&lt;/b&gt; 42 &amp; 43<br />Ship it</p>';
  const confluenceContent = `${api}/ex/confluence/${cloud}/wiki/rest/api/content`;

  it.each([
    {
      kind: 'a Jira issue',
      id: 'jira-issue-10042',
      args: {
        url: `${api}/ex/jira/${cloud}/rest/api/3/issue/10042/comment`,
        body: {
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
        },
      },
    },
    {
      kind: 'a Confluence page',
      id: 'jira-page-98765',
      args: {
        url: confluenceContent,
        body: {
          type: 'comment',
          container: { id: '98765', type: 'page' },
          body: { storage: { value: storage, representation: 'storage' } },
        },
      },
    },
    {
      kind: 'a Confluence comment',
      id: 'jira-comment-98765-55501',
      args: {
        url: confluenceContent,
        body: {
          type: 'comment',
          container: { id: '98765', type: 'page' },
          ancestors: [{ id: '55501' }],
          body: { storage: { value: storage, representation: 'storage' } },
        },
      },
    },
  ])('answers $kind with a comment', async ({ id, args }) => {
    const calls = jiraHost(replies);
    await expect(jiraConnector.sendReply?.(mention(id), text)).resolves.toBeUndefined();
    expect(calls).toEqual([
      { name: 'keychain_get', args: { service: 'pellora-jira', account: 'oauth-token' } },
      { name: 'http_post_json', args: { ...args, bearerToken: 'at-old' } },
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
    await jiraConnector.sendReply?.(mention('jira-issue-1'), text);
    expect(calls.at(-1)?.args.body).toEqual({
      body: { type: 'doc', version: 1, content: [{ type: 'paragraph', content }] },
    });
  });

  const refused = (
    code: 'provider_error' | 'sign_in_expired' | 'bad_answer',
    text: string,
    status?: string,
  ) => new ConnectorError(code, text, status);
  it.each([
    {
      name: 'Jira’s first error message',
      id: 'jira-issue-10042',
      reply: {
        errorMessages: ['Issue does not exist or you do not have permission to see it.'],
        errors: {},
      },
      error: refused(
        'provider_error',
        'Issue does not exist or you do not have permission to see it.',
      ),
    },
    {
      name: 'Jira’s field error',
      id: 'jira-issue-10042',
      reply: { errorMessages: [], errors: { comment: 'Comment body can not be empty!' } },
      error: refused('provider_error', 'Comment body can not be empty!'),
    },
    {
      name: 'the gateway’s message',
      id: 'jira-issue-10042',
      reply: { code: 401, message: 'Unauthorized; scope does not match' },
      error: refused('sign_in_expired', 'Unauthorized; scope does not match', '401'),
    },
    {
      name: 'the Jira fallback',
      id: 'jira-issue-10042',
      reply: {},
      error: refused('bad_answer', 'Failed to send Jira reply'),
    },
    {
      name: 'the Jira fallback',
      id: 'jira-issue-10042',
      reply: null,
      error: refused('bad_answer', 'Failed to send Jira reply'),
    },
    {
      name: 'Confluence’s message',
      id: 'jira-comment-98765-55501',
      reply: {
        statusCode: 404,
        message: 'No content found with id: ContentId{id=55501}',
        data: {},
      },
      error: refused('provider_error', 'No content found with id: ContentId{id=55501}', '404'),
    },
    {
      name: 'the Confluence fallback',
      id: 'jira-page-98765',
      reply: { statusCode: 500 },
      error: refused('provider_error', 'Failed to send Confluence reply', '500'),
    },
    {
      name: 'too many calls',
      id: 'jira-page-98765',
      reply: { statusCode: 429, message: 'Rate limit exceeded' },
      error: new ConnectorError('rate_limited', 'Rate limit exceeded', '429'),
    },
  ])('a refusal rejects with $name', async ({ id, reply, error }) => {
    jiraHost({ jira: () => reply, confluence: () => reply });
    await expect(jiraConnector.sendReply?.(mention(id), 'On it')).rejects.toEqual(error);
  });

  it.each([
    { name: 'an id of no known kind', id: 'jira-10042' },
    { name: 'a comment id without its page', id: 'jira-comment-55501' },
  ])('$name: rejects and sends nothing', async ({ id }) => {
    const calls = jiraHost(replies);
    await expect(jiraConnector.sendReply?.(mention(id), 'On it')).rejects.toEqual(
      new ConnectorError(
        'no_reply_target',
        'Could not tell which Jira or Confluence item to reply to',
      ),
    );
    expect(names(calls)).toEqual(['keychain_get']);
  });

  it('puts ids into the path as single segments', async () => {
    const calls = jiraHost(replies);
    await jiraConnector.sendReply?.(mention('jira-issue-1/../2?x'), 'On it');
    expect(calls.at(-1)?.args.url).toBe(
      `${api}/ex/jira/${cloud}/rest/api/3/issue/1%2F..%2F2%3Fx/comment`,
    );
  });

  it('refreshes a token about to expire before replying', async () => {
    const calls = jiraHost(
      { ...replies, exchange: () => ({ access_token: 'at-new', refresh_token: 'rt-new' }) },
      JSON.stringify({ ...record, expiresAt: at(10_000) }),
    );
    await jiraConnector.sendReply?.(mention('jira-page-98765'), 'On it');
    expect(calls.at(-1)?.args.bearerToken).toBe('at-new');
  });

  it('rejects with the refresh failure and posts nothing', async () => {
    const calls = jiraHost(
      { ...replies, exchange: () => ({ error: 'invalid_grant' }) },
      JSON.stringify({ ...record, expiresAt: at(0) }),
    );
    await expect(jiraConnector.sendReply?.(mention('jira-issue-1'), 'On it')).rejects.toEqual(
      new ConnectorError('sign_in_expired', 'invalid_grant', 'invalid_grant'),
    );
    expect(names(calls)).toEqual(['keychain_get', 'http_post_json']);
  });
});
