// The Jira & Confluence connector: Atlassian sign-in, assigned issues and mentions, comment replies.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { jiraConfig } from './config';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { confluencePayload, jiraIssuePayload } from './jiraPayload';
import { jiraErrorText, sendJiraReply } from './jiraReply';
import {
  ensureFreshJiraToken,
  exchangeError,
  JIRA_SERVICE,
  NOT_SET_UP,
  readJiraToken,
  tokenExchangeEndpoint,
  type JiraTokenRecord,
} from './jiraToken';
import { isDueDate, urgencyFromDueDate } from './jiraUrgency';
import { keychainDelete, storeTokenRecord, TOKEN_ACCOUNT } from './keychain';
import { createOAuthState } from './oauth';
import { awaitAuthorizationCode, buildAuthorizeUrl, throwIfCancelled } from './signIn';
import { expiryFromNow } from './tokenExpiry';
import type { ConnectResult, ConnectOptions, Connector, RawMention } from './types';

export const JIRA_PORT = 17654;
export const JIRA_REDIRECT_URI = 'http://localhost:17654/callback';
// The reads, then what the replies (write:*) and the Confluence mention search need.
export const JIRA_SCOPES =
  'offline_access read:jira-work read:jira-user read:confluence-content.summary ' +
  'read:confluence-user write:jira-work write:confluence-content search:confluence';
export const JIRA_QUERY =
  'assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC';
export const CONFLUENCE_QUERY = 'mention = currentUser() ORDER BY lastmodified DESC';
const ID_PREFIX = 'jira-';

// The site's name, else its address, else "Jira"; an empty name is still the site's name.
function siteLabel(site: unknown): string {
  return textAt(site, 'name') ?? textAt(site, 'url') ?? 'Jira';
}

async function connect(options: ConnectOptions = {}): Promise<ConnectResult> {
  const config = jiraConfig();
  if (!config.clientId || !config.tokenExchangeUrl) throw new Error(NOT_SET_UP);
  // No PKCE: the code is exchanged by the token-exchange service with the client secret.
  const state = createOAuthState();
  const authorizeUrl = buildAuthorizeUrl(config.authorizeUrl, [
    ['audience', config.audience],
    ['client_id', config.clientId],
    ['scope', JIRA_SCOPES],
    ['redirect_uri', JIRA_REDIRECT_URI],
    ['state', state],
    ['response_type', 'code'],
    ['prompt', 'consent'],
  ]);
  const code = await awaitAuthorizationCode({
    port: JIRA_PORT,
    authorizeUrl,
    state,
    missingCodeText: 'Atlassian did not return an authorization code',
    signal: options.signal,
  });

  const reply = await invokeCommand('http_post_json', {
    url: tokenExchangeEndpoint(),
    bearerToken: null,
    body: { grant_type: 'authorization_code', code, redirect_uri: JIRA_REDIRECT_URI },
  });
  const accessToken = filledTextAt(reply, 'access_token');
  if (!accessToken) throw exchangeError(reply, 'Jira OAuth exchange failed');

  const sites = await invokeCommand('http_get_json', {
    url: `${config.apiBaseUrl}/oauth/token/accessible-resources`,
    bearerToken: accessToken,
  });
  // The first site in the reply's order; a site without an id cannot be called, so it counts as
  // none. Nothing is stored for an account without a site.
  const site: unknown = Array.isArray(sites) ? sites[0] : undefined;
  const cloudId = filledTextAt(site, 'id');
  if (cloudId === undefined) {
    throw new Error('No accessible Jira or Confluence sites found for this account');
  }
  const refreshToken = filledTextAt(reply, 'refresh_token');
  const siteUrl = filledTextAt(site, 'url');
  const record: JiraTokenRecord = {
    accessToken,
    ...(refreshToken === undefined ? {} : { refreshToken }),
    expiresAt: expiryFromNow(isRecord(reply) ? reply.expires_in : undefined),
    cloudId,
    siteName: siteLabel(site),
    ...(siteUrl === undefined ? {} : { siteUrl }),
  };
  throwIfCancelled(options.signal);
  await storeTokenRecord(JIRA_SERVICE, record);
  return { connectorId: 'jira', connectedAs: record.siteName };
}

async function disconnect(): Promise<void> {
  await keychainDelete(JIRA_SERVICE, TOKEN_ACCOUNT);
}

// One product's search. A failed call or a refusal (an expired token, a missing scope) is logged
// and gives no items, so that the other product's items still arrive.
async function search(
  logText: string,
  url: string,
  record: JiraTokenRecord,
  read: (reply: unknown) => RawMention[] | string,
): Promise<RawMention[]> {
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

const raw = (payload: Record<string, unknown>): RawMention => ({ connectorId: 'jira', payload });

function searchJira(record: JiraTokenRecord): Promise<RawMention[]> {
  const query = new URLSearchParams([
    ['jql', JIRA_QUERY],
    ['maxResults', '20'],
    ['fields', 'summary,description,reporter,duedate,created,updated,status'],
  ]);
  const url = `${jiraConfig().apiBaseUrl}/ex/jira/${encodeURIComponent(record.cloudId)}/rest/api/3/search/jql?${query.toString()}`;
  return search('Jira search failed:', url, record, (reply) => {
    const issues = isRecord(reply) ? reply.issues : undefined;
    if (!Array.isArray(issues)) return jiraErrorText(reply) ?? 'unknown error';
    return issues.map((issue: unknown) => raw(jiraIssuePayload(issue, record.siteUrl)));
  });
}

function searchConfluence(record: JiraTokenRecord): Promise<RawMention[]> {
  const query = new URLSearchParams([
    ['cql', CONFLUENCE_QUERY],
    ['limit', '20'],
    ['expand', 'content.history,content.container'],
  ]);
  const url = `${jiraConfig().apiBaseUrl}/ex/confluence/${encodeURIComponent(record.cloudId)}/wiki/rest/api/search?${query.toString()}`;
  return search('Confluence search failed:', url, record, (reply) => {
    const results = isRecord(reply) ? reply.results : undefined;
    if (!Array.isArray(results)) return filledTextAt(reply, 'message') ?? 'unknown error';
    const base =
      filledTextAt(recordAt(reply, '_links'), 'base') ??
      (record.siteUrl === undefined ? undefined : `${record.siteUrl.replace(/\/+$/, '')}/wiki`);
    return results.flatMap((result: unknown) => {
      const payload = confluencePayload(result, base);
      return payload === undefined ? [] : [raw(payload)];
    });
  });
}

async function fetchMentions(): Promise<RawMention[]> {
  const stored = await readJiraToken();
  if (!stored) return [];
  let record: JiraTokenRecord;
  try {
    record = await ensureFreshJiraToken(stored);
  } catch (error) {
    // The stored record stays: the next sync tries again, and a reply can still report the cause.
    console.error('Jira token refresh failed:', error);
    return [];
  }
  const [issues, pages] = await Promise.all([searchJira(record), searchConfluence(record)]);
  return [...issues, ...pages];
}

// Each sync normalises anew, so an issue moves to "overdue" once its day has passed.
function normalize(raw: RawMention): Mention {
  const payload = raw.payload;
  const id = textAt(payload, 'id');
  // Without an id there is nothing to store the item under, nor anything to reply to.
  if (id === undefined) throw new Error('Jira & Confluence returned an item without an id');
  // A field the service left out stays out: the store refuses the row and the sync stops there.
  const field = (key: string) => textAt(payload, key) as string;
  const dueDate = textAt(payload, 'dueDate');
  const mention: Mention = {
    id: `${ID_PREFIX}${id}`,
    connectorId: 'jira',
    source: 'jira',
    author: field('author'),
    contextTitle: field('title'),
    snippet: field('snippet'),
    fullContext: field('snippet'),
    url: field('url'),
    urgencyBucket: urgencyFromDueDate(dueDate, new Date()),
    status: 'new',
    createdAt: field('createdAt'),
    updatedAt: new Date().toISOString(),
  };
  if (dueDate !== undefined && isDueDate(dueDate)) mention.dueDate = dueDate;
  return mention;
}

export const jiraConnector: Connector = {
  id: 'jira',
  name: 'Jira & Confluence',
  icon: 'jira.svg',
  authMethod: 'oauth2',
  capabilities: { canReply: true, supportsThreads: false },
  connect,
  disconnect,
  fetchMentions,
  normalize,
  sendReply: sendJiraReply,
};
