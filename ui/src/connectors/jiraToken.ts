// The Jira & Confluence source: its manifest, its token record, and refreshing that record through
// the token-exchange service.
import { serviceConfig, type JiraConfig } from './config';
import { callService } from './http';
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
  // The first of the sign-in's sites by name. Syncs read every site the account reaches; this one
  // stands for the sites of mentions stored before their ids named the site.
  cloudId: string;
  // The sign-in's sites by name, as the connection is labelled.
  siteName: string;
  // The address of the `cloudId` site, e.g. "https://acme.atlassian.net".
  siteUrl?: string;
  // The scopes the token reply granted, space-separated as Atlassian sends them. Absent in a record
  // stored before Pellora kept them, and when the reply named none.
  scope?: string;
}

// The most each call's answer may hold. A page of 50 issues with their descriptions (Atlassian
// documents can be long) stays under 8 MiB; 25 search results with their expansions well under
// 1 MiB; the sites list and the other answers are small.
export const ANSWER_BYTES = {
  sites: 256 * 1024,
  jiraPage: 8 * 1024 * 1024,
  confluencePage: 1024 * 1024,
  jiraComment: 512 * 1024,
  confluenceComment: 512 * 1024,
  token: 64 * 1024,
} as const;

// The token reply's scopes; the token-exchange service passes Atlassian's through.
export function grantedScope(reply: unknown): string | undefined {
  return filledTextAt(reply, 'scope')?.trim() || undefined;
}

// Where one product's API lives for a site; every call names the site.
export function siteApiUrl(cloudId: string, product: 'jira' | 'confluence'): string {
  return `${jiraManifest.config().apiBaseUrl}/ex/${product}/${encodeURIComponent(cloudId)}`;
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
    const scope = filledTextAt(stored, 'scope');
    if (scope !== undefined) record.scope = scope;
    return record;
  },
  // Atlassian rotates refresh tokens: the reply's new one replaces the one used, which is then
  // spent. The sites stay the sign-in's; a refresh grants no new scope, so a reply naming none
  // keeps the record's.
  async renew(record, refreshToken) {
    const answer = await callService(jiraManifest, {
      method: 'POST',
      url: tokenExchangeEndpoint(),
      json: { grant_type: 'refresh_token', refresh_token: refreshToken },
      maxBytes: ANSWER_BYTES.token,
    });
    const grant = readGrant(answer.body, refreshFailedText(jiraManifest));
    const scope = grantedScope(answer.body);
    return {
      ...record,
      accessToken: grant.accessToken,
      refreshToken: grant.refreshToken ?? refreshToken,
      expiresAt: grant.expiresAt,
      ...(scope === undefined ? {} : { scope }),
    };
  },
});
