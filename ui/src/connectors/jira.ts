// The Jira & Confluence connector: Atlassian sign-in, assigned issues and mentions, comment replies.
import { invokeCommand } from '../bridge/invoke';
import { ConnectorError } from './errors';
import { confluenceMention, jiraIssueMention, type JiraReplyTarget } from './jiraMentions';
import { jiraErrorText, jiraReplyTarget, sendJiraReply } from './jiraReply';
import {
  jiraManifest,
  jiraTokens,
  siteApiUrl,
  tokenExchangeEndpoint,
  type JiraTokenRecord,
} from './jiraToken';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { connectWith, type SignInFlow } from './signIn';
import { readGrant } from './tokens';
import type { Connector, Delivered } from './types';

// The reads, then what the replies (write:*) and the Confluence mention search need.
export const JIRA_SCOPES =
  'offline_access read:jira-work read:jira-user read:confluence-content.summary ' +
  'read:confluence-user write:jira-work write:confluence-content search:confluence';
export const JIRA_QUERY =
  'assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC';
export const CONFLUENCE_QUERY = 'mention = currentUser() ORDER BY lastmodified DESC';

// The site's name, else its address, else "Jira"; an empty name is still the site's name.
function siteLabel(site: unknown): string {
  return textAt(site, 'name') ?? textAt(site, 'url') ?? 'Jira';
}

function signInFlow(): SignInFlow<JiraTokenRecord> {
  const config = jiraManifest.config();
  return {
    setUp: config.clientId !== '' && config.tokenExchangeUrl !== '',
    // No PKCE: the code is exchanged by the token-exchange service with the client secret.
    pkce: false,
    authorizeUrl: config.authorizeUrl,
    params: ({ state, redirectUri }) => [
      ['audience', config.audience],
      ['client_id', config.clientId],
      ['scope', JIRA_SCOPES],
      ['redirect_uri', redirectUri],
      ['state', state],
      ['response_type', 'code'],
      ['prompt', 'consent'],
    ],
    missingCodeText: 'Atlassian did not return an authorization code',
    async exchange(code, { redirectUri }) {
      const reply = await invokeCommand('http_post_json', {
        url: tokenExchangeEndpoint(),
        bearerToken: null,
        body: { grant_type: 'authorization_code', code, redirect_uri: redirectUri },
      });
      const grant = readGrant(reply, 'Jira OAuth exchange failed');
      const sites = await invokeCommand('http_get_json', {
        url: `${config.apiBaseUrl}/oauth/token/accessible-resources`,
        bearerToken: grant.accessToken,
      });
      // The first site in the reply's order; a site without an id cannot be called, so it counts
      // as none. Nothing is stored for an account without a site.
      const site: unknown = Array.isArray(sites) ? sites[0] : undefined;
      const cloudId = filledTextAt(site, 'id');
      if (cloudId === undefined) {
        throw new ConnectorError(
          'provider_error',
          'No accessible Jira or Confluence sites found for this account',
        );
      }
      const siteUrl = filledTextAt(site, 'url');
      const record: JiraTokenRecord = {
        accessToken: grant.accessToken,
        ...(grant.refreshToken === undefined ? {} : { refreshToken: grant.refreshToken }),
        expiresAt: grant.expiresAt,
        cloudId,
        siteName: siteLabel(site),
        ...(siteUrl === undefined ? {} : { siteUrl }),
      };
      return { record, connectedAs: record.siteName };
    },
  };
}

type Items = Delivered<JiraReplyTarget>[];

// One product's search. A failed call or a refusal (an expired token, a missing scope) is logged
// and gives no items, so that the other product's items still arrive.
async function search(
  logText: string,
  url: string,
  record: JiraTokenRecord,
  read: (reply: unknown) => Items | string,
): Promise<Items> {
  let reply: unknown;
  try {
    reply = await invokeCommand('http_get_json', { url, bearerToken: record.accessToken });
  } catch (error) {
    console.error(logText, error);
    return [];
  }
  const items = read(reply);
  if (typeof items === 'string') {
    console.error(logText, items);
    return [];
  }
  return items;
}

function searchJira(record: JiraTokenRecord, now: Date): Promise<Items> {
  const query = new URLSearchParams([
    ['jql', JIRA_QUERY],
    ['maxResults', '20'],
    ['fields', 'summary,description,reporter,duedate,created,updated,status'],
  ]);
  const url = `${siteApiUrl(record, 'jira')}/rest/api/3/search/jql?${query.toString()}`;
  return search('Jira search failed:', url, record, (reply) => {
    const issues = isRecord(reply) ? reply.issues : undefined;
    if (!Array.isArray(issues)) return jiraErrorText(reply) ?? 'unknown error';
    return issues.map((issue: unknown) => jiraIssueMention(issue, record.siteUrl, now));
  });
}

function searchConfluence(record: JiraTokenRecord, now: Date): Promise<Items> {
  const query = new URLSearchParams([
    ['cql', CONFLUENCE_QUERY],
    ['limit', '20'],
    ['expand', 'content.history,content.container'],
  ]);
  const url = `${siteApiUrl(record, 'confluence')}/wiki/rest/api/search?${query.toString()}`;
  return search('Confluence search failed:', url, record, (reply) => {
    const results = isRecord(reply) ? reply.results : undefined;
    if (!Array.isArray(results)) return filledTextAt(reply, 'message') ?? 'unknown error';
    const base =
      filledTextAt(recordAt(reply, '_links'), 'base') ??
      (record.siteUrl === undefined ? undefined : `${record.siteUrl.replace(/\/+$/, '')}/wiki`);
    return results.flatMap((result: unknown) => {
      const item = confluenceMention(result, base, now);
      return item === undefined ? [] : [item];
    });
  });
}

async function fetchMentions(): Promise<Items> {
  const stored = await jiraTokens.read();
  if (!stored) return [];
  let record: JiraTokenRecord;
  try {
    record = await jiraTokens.fresh(stored);
  } catch (error) {
    // The stored record stays: the next sync tries again, and a reply can still report the cause.
    console.error('Jira token refresh failed:', error);
    return [];
  }
  const now = new Date();
  const [issues, pages] = await Promise.all([
    searchJira(record, now),
    searchConfluence(record, now),
  ]);
  return [...issues, ...pages];
}

export const jiraConnector: Connector<JiraReplyTarget> = {
  manifest: jiraManifest,
  connect: (options) => connectWith(jiraManifest, jiraTokens, signInFlow(), options),
  disconnect: () => jiraTokens.forget(),
  fetchMentions,
  replyTarget: jiraReplyTarget,
  sendReply: sendJiraReply,
};
