// The Jira & Confluence token record: reading it, and refreshing it through the token-exchange service.
import { invokeCommand } from '../bridge/invoke';
import { jiraConfig } from './config';
import { filledTextAt, isRecord, textAt } from './json';
import { readStoredToken, storeTokenRecord, unreadableToken } from './keychain';
import { expiryFromNow, msUntil } from './tokenExpiry';

export const JIRA_SERVICE = 'pellora-jira';
export const JIRA_DISPLAY_NAME = 'Jira & Confluence';
// Refresh this long before expiry, so a token does not run out between the check and its use.
export const JIRA_REFRESH_MARGIN_MS = 60_000;
export const NOT_SET_UP = 'Jira & Confluence sign-in is not set up in this build';

export interface JiraTokenRecord {
  accessToken: string;
  refreshToken?: string;
  // ISO 8601 UTC with milliseconds.
  expiresAt: string;
  // The chosen site's id: every API call names it.
  cloudId: string;
  siteName: string;
  // The chosen site's address, e.g. "https://acme.atlassian.net": Jira issue links start with it.
  siteUrl?: string;
}

// The token-exchange service's endpoint; it adds the client secret, which the app does not hold.
export function tokenExchangeEndpoint(): string {
  const base = jiraConfig().tokenExchangeUrl;
  if (!base) throw new Error(NOT_SET_UP);
  // A base given with a trailing slash must not make "//jira/token".
  return `${base.replace(/\/$/, '')}/jira/token`;
}

// The exchange's failure text: its description, else its code, else ours.
export function exchangeError(reply: unknown, fallback: string): Error {
  return new Error(
    filledTextAt(reply, 'error_description') ?? filledTextAt(reply, 'error') ?? fallback,
  );
}

export async function readJiraToken(): Promise<JiraTokenRecord | null> {
  const stored = await readStoredToken(JIRA_SERVICE, JIRA_DISPLAY_NAME);
  if (stored === null) return null;
  const accessToken = textAt(stored, 'accessToken');
  const cloudId = textAt(stored, 'cloudId');
  if (accessToken === undefined || cloudId === undefined) throw unreadableToken(JIRA_DISPLAY_NAME);
  const record: JiraTokenRecord = {
    accessToken,
    // Left unreadable on purpose: it then counts as expired and is refreshed.
    expiresAt: textAt(stored, 'expiresAt') ?? '',
    cloudId,
    siteName: textAt(stored, 'siteName') ?? 'Jira',
  };
  const refreshToken = filledTextAt(stored, 'refreshToken');
  if (refreshToken !== undefined) record.refreshToken = refreshToken;
  const siteUrl = filledTextAt(stored, 'siteUrl');
  if (siteUrl !== undefined) record.siteUrl = siteUrl;
  return record;
}

// Atlassian rotates refresh tokens: the reply's new one replaces the one used, which is then spent.
// The site stays the one chosen at sign-in.
async function refreshJiraToken(
  record: JiraTokenRecord,
  refreshToken: string,
): Promise<JiraTokenRecord> {
  const reply = await invokeCommand('http_post_json', {
    url: tokenExchangeEndpoint(),
    bearerToken: null,
    body: { grant_type: 'refresh_token', refresh_token: refreshToken },
  });
  const accessToken = filledTextAt(reply, 'access_token');
  if (!accessToken) {
    throw exchangeError(reply, 'Failed to refresh the Jira & Confluence connection');
  }
  const refreshed: JiraTokenRecord = {
    ...record,
    accessToken,
    refreshToken: filledTextAt(reply, 'refresh_token') ?? refreshToken,
    expiresAt: expiryFromNow(isRecord(reply) ? reply.expires_in : undefined),
  };
  await storeTokenRecord(JIRA_SERVICE, refreshed);
  return refreshed;
}

// A failed refresh leaves the stored record as it was and reaches the caller.
export async function ensureFreshJiraToken(record: JiraTokenRecord): Promise<JiraTokenRecord> {
  // Without a refresh token there is nothing better to offer: the service will say it expired.
  if (msUntil(record.expiresAt) > JIRA_REFRESH_MARGIN_MS || !record.refreshToken) return record;
  return refreshJiraToken(record, record.refreshToken);
}
