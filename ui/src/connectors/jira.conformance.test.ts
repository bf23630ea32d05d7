// The Jira & Confluence connector against Atlassian's published examples in conformance/atlassian/
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import { fakeBridge, type Call } from '../test-support/fakeBridge';
import accessibleResources from '../../../conformance/atlassian/accessible-resources.json';
import adfInlineNodes from '../../../conformance/atlassian/adf-inline-nodes.json';
import confluenceSearch from '../../../conformance/atlassian/confluence-search.json';
import gatewayUnauthorized from '../../../conformance/atlassian/gateway-unauthorized.json';
import jiraCommentCreated from '../../../conformance/atlassian/jira-comment-created.json';
import jiraSearchJql from '../../../conformance/atlassian/jira-search-jql.json';
import rateLimited from '../../../conformance/atlassian/rate-limited.json';
import { ConnectorError } from './errors';
import { clearWaits } from './http';
import { jiraConnector } from './jira';
import { adfToText } from './jiraAdf';
import { siteHalves } from './jiraSearch';
import { readSites } from './jiraSites';
import type { JiraTokenRecord } from './jiraToken';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const NOW = new Date(2024, 4, 1, 9, 0).getTime();
const api = 'http://127.0.0.1:17703';
const published = accessibleResources.example[0];
const cloud = published?.id ?? '';
const record: JiraTokenRecord = {
  accessToken: 'at-old',
  refreshToken: 'rt-old',
  expiresAt: new Date(NOW + 3_600_000).toISOString(),
  cloudId: cloud,
  siteName: 'Site name',
};
const answer = (body: unknown, status = 200, headers: HttpAnswer['headers'] = {}): HttpAnswer => ({
  status,
  headers,
  body,
});

// The published site, granted the searches the app asks for (the example's own scopes grant
// neither: see below).
const granted = [{ ...published, scopes: ['read:jira-work', 'search:confluence'] }];
// The published pages, then each product's last page: Jira's example as published (isLast, no
// token), Confluence's without its next link.
function host(overrides: { [path: string]: (args: Record<string, unknown>) => unknown } = {}) {
  return fakeBridge((name, args) => {
    if (name === 'keychain_get') return JSON.stringify(record);
    if (name !== 'http_request') return null;
    const url = new URL(String(args.url));
    const own = Object.entries(overrides).find(([path]) => url.pathname.endsWith(path));
    if (own) return own[1](args);
    if (url.pathname.endsWith('/accessible-resources')) return answer(granted);
    if (url.pathname.includes('/ex/jira/')) {
      return url.searchParams.has('nextPageToken')
        ? answer({ isLast: true, issues: [] })
        : answer(jiraSearchJql.example);
    }
    if (url.pathname.includes('/ex/confluence/')) {
      const { next: _, ...lastLinks } = confluenceSearch.example._links;
      return url.searchParams.has('cursor')
        ? answer({ ...confluenceSearch.example, results: [], _links: lastLinks })
        : answer(confluenceSearch.example);
    }
    return answer(null, 404);
  });
}
const requested = (calls: Call[]) =>
  calls.filter((call) => call.name === 'http_request').map((call) => String(call.args.url));

beforeEach(() => {
  clearWaits();
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('Atlassian’s published examples', () => {
  it('accessible resources: the site, and no search where the scopes grant none', () => {
    const sites = readSites(accessibleResources.example);
    expect(sites).toEqual([
      {
        cloudId: '1324a887-45db-1bf4-1e99-ef0ff456d421',
        name: 'Site name',
        url: 'https://your-domain.atlassian.net',
        scopes: new Set(['write:jira-work', 'read:jira-user', 'manage:jira-configuration']),
      },
    ]);
    // write:jira-work grants no reading of issues, and nothing here grants Confluence's search.
    expect(siteHalves({ record: vi.fn(), call: vi.fn() }, sites, new Date(NOW))).toEqual([]);
  });

  it('a Jira search page and a Confluence search page become their mentions, each page followed', async () => {
    const calls = host();
    const items = await jiraConnector.fetchMentions({ connectorId: 'jira', value: null });
    expect(requested(calls).map((url) => url.replace(/\?.*$/, '?…'))).toEqual([
      `${api}/oauth/token/accessible-resources`,
      `${api}/ex/jira/${cloud}/rest/api/3/search/jql?…`,
      `${api}/ex/confluence/${cloud}/wiki/rest/api/search?…`,
      `${api}/ex/jira/${cloud}/rest/api/3/search/jql?…`,
      `${api}/ex/confluence/${cloud}/wiki/rest/api/search?…`,
    ]);
    expect(new URL(requested(calls)[3] ?? '').searchParams.get('nextPageToken')).toBe('CAEaAggD');
    expect(requested(calls)[4]).toBe(
      `${api}/ex/confluence/${cloud}/wiki${confluenceSearch.example._links.next}`,
    );
    const updatedAt = new Date(NOW).toISOString();
    expect(items).toStrictEqual([
      {
        mention: {
          id: `jira-${cloud}-issue-10002`,
          connectorId: 'jira',
          source: 'jira',
          // The example's issue has no reporter.
          author: 'Unknown reporter',
          contextTitle: 'ED-1: Main order flow broken',
          snippet: 'Main order flow broken',
          fullContext: 'Main order flow broken',
          url: 'https://your-domain.atlassian.net/browse/ED-1',
          dueDate: '2019-05-11',
          urgencyBucket: 'overdue',
          status: 'new',
          createdAt: '2023-06-24T19:24:50.000Z',
          updatedAt,
        },
        replyTarget: { cloudId: cloud, kind: 'issue', issueId: '10002' },
      },
      {
        mention: {
          id: `jira-${cloud}-page-98305`,
          connectorId: 'jira',
          source: 'jira',
          author: 'Mia Krystof',
          contextTitle: 'Q3 "launch" plan',
          snippet: 'Pricing & partner briefing: Maya Okafor to confirm …',
          fullContext: 'Pricing & partner briefing: Maya Okafor to confirm …',
          url: 'https://your-domain.atlassian.net/wiki/spaces/PROD/pages/98305/Q3+%22launch%22+plan',
          urgencyBucket: 'today',
          status: 'new',
          createdAt: '2023-06-24T19:24:50.000Z',
          updatedAt,
        },
        replyTarget: { cloudId: cloud, kind: 'page', pageId: '98305' },
      },
    ]);
  });

  it('document nodes read as the words, date, name, status, emoji and link they stand for', () => {
    expect(adfToText(adfInlineNodes.example)).toBe(
      'Due 2021-03-22, ask @Carolyn HELLO 😃\nSee https://jira.atlassian.com/browse/JRACLOUD-72220',
    );
  });

  it('a created comment is a sent reply', async () => {
    host({ '/comment': () => answer(jiraCommentCreated.example, 201) });
    await expect(
      jiraConnector.sendReply?.(
        {
          id: `jira-${cloud}-issue-10010`,
          connectorId: 'jira',
          source: 'jira',
          author: 'Mia Krystof',
          contextTitle: 'ED-1',
          snippet: 'x',
          fullContext: 'x',
          url: '',
          urgencyBucket: 'today',
          status: 'new',
          createdAt: '2023-06-24T19:24:50.000Z',
          updatedAt: '2023-06-24T19:24:50.000Z',
        },
        'Lorem ipsum',
      ),
    ).resolves.toBeUndefined();
  });

  it('the gateway’s refusal renews the token once; refused again, the sign-in has expired', async () => {
    const calls = host({
      '/accessible-resources': () => answer(gatewayUnauthorized.example, 401),
      '/jira/token': () => answer({ access_token: 'at-new', refresh_token: 'rt-new' }),
    });
    await expect(jiraConnector.fetchMentions({ connectorId: 'jira', value: null })).rejects.toEqual(
      new ConnectorError(
        'sign_in_expired',
        'Jira & Confluence sign-in has expired; connect Jira & Confluence again',
      ),
    );
    expect(requested(calls).filter((url) => url.endsWith('/jira/token'))).toHaveLength(1);
  });

  it('a 429 waits the seconds its Retry-After gives', async () => {
    const { status, headers } = rateLimited.example;
    host({
      '/accessible-resources': () =>
        answer(null, status, { 'retry-after': headers['Retry-After'] }),
    });
    await expect(
      jiraConnector.fetchMentions({ connectorId: 'jira', value: null }),
    ).rejects.toMatchObject({
      code: 'rate_limited',
      retryAt: new Date(NOW + 30_000).toISOString(),
    });
  });
});
