// The Jira & Confluence source: its manifest, its token record, and refreshing that record through
// the token-exchange service.
import { invokeCommand } from '../bridge/invoke';
import { serviceConfig, type JiraConfig } from './config';
import { filledTextAt, textAt } from './json';
import { defineManifest } from './manifest';
import { notSetUp } from './signIn';
import { readGrant, refreshFailedText, tokenLifecycle } from './tokens';

// Back to front: the faintest square sits top right, the opaque one bottom left.
const stacked: readonly (readonly [number, number, number])[] = [
  [8, 2, 0.35],
  [5, 6, 0.6],
  [2, 10, 1],
];

export const jiraManifest = defineManifest<JiraConfig>({
  id: 'jira',
  products: ['Jira', 'Confluence'],
  // Confluence items arrive through this connector and are drawn as its own.
  aliases: ['confluence'],
  colors: { foreground: 'oklch(44% 0.1 258)', background: 'oklch(94% 0.018 258)' },
  glyph: {
    paint: { fill: 'currentColor' },
    shapes: stacked.map(([x, y, opacity]) => ({
      rect: { x, y, width: 12, height: 12, rx: 3, opacity },
    })),
  },
  redirect: { host: 'localhost', port: 17654 },
  config: () => serviceConfig('jira'),
});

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

// Where one product's API lives for the site chosen at sign-in; every call names the site.
export function siteApiUrl(record: JiraTokenRecord, product: 'jira' | 'confluence'): string {
  return `${jiraManifest.config().apiBaseUrl}/ex/${product}/${encodeURIComponent(record.cloudId)}`;
}

// The token-exchange service's endpoint; it adds the client secret, which the app does not hold.
export function tokenExchangeEndpoint(): string {
  const base = jiraManifest.config().tokenExchangeUrl;
  if (!base) throw notSetUp(jiraManifest);
  // A base given with a trailing slash must not make "//jira/token".
  return `${base.replace(/\/$/, '')}/jira/token`;
}

export const jiraTokens = tokenLifecycle<JiraTokenRecord>(jiraManifest, {
  parse(stored) {
    const accessToken = textAt(stored, 'accessToken');
    const cloudId = textAt(stored, 'cloudId');
    if (accessToken === undefined || cloudId === undefined) return undefined;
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
  },
  // Atlassian rotates refresh tokens: the reply's new one replaces the one used, which is then
  // spent. The site stays the one chosen at sign-in.
  async renew(record, refreshToken) {
    const reply = await invokeCommand('http_post_json', {
      url: tokenExchangeEndpoint(),
      bearerToken: null,
      body: { grant_type: 'refresh_token', refresh_token: refreshToken },
    });
    const grant = readGrant(reply, refreshFailedText(jiraManifest));
    return {
      ...record,
      accessToken: grant.accessToken,
      refreshToken: grant.refreshToken ?? refreshToken,
      expiresAt: grant.expiresAt,
    };
  },
});
