// Slack's Web API as the connector calls it: method URLs, answer sizes, its token record and
// rotation, and its refusals put into words.
import { serviceConfig, type SlackConfig } from './config';
import { ConnectorError } from './errors';
import {
  callService,
  noteRetryAfter,
  signedInSession,
  type HttpAnswer,
  type SignedInSession,
} from './http';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { defineManifest } from './manifest';
import { expiryFromNow } from './tokenExpiry';
import { tokenLifecycle, type TokenLifecycle } from './tokens';

// Eight short strokes: two vertical pairs at x 9 and 15, two horizontal pairs at y 9 and 15.
const hash: readonly (readonly [number, number, number, number])[] = [
  [9, 3, 9, 9],
  [9, 15, 9, 21],
  [15, 3, 15, 9],
  [15, 15, 15, 21],
  [3, 9, 9, 9],
  [15, 9, 21, 9],
  [3, 15, 9, 15],
  [15, 15, 21, 15],
];

export const slackManifest = defineManifest<SlackConfig>({
  id: 'slack',
  products: ['Slack'],
  colors: { foreground: 'oklch(46% 0.11 305)', background: 'oklch(94% 0.02 305)' },
  glyph: {
    paint: { fill: 'none', stroke: 'currentColor', strokeWidth: 2.4, lineCap: 'round' },
    shapes: hash.map((line) => ({ line })),
  },
  // Slack's PKCE takes a localhost redirect as a desktop app's; the listener answers on both names.
  redirect: { host: 'localhost', port: 17652 },
  config: () => serviceConfig('slack'),
});

// The most each answer may hold: a search page of 100 matches with their blocks runs to a few
// hundred KB, so 4 MB leaves room without letting a broken answer stall the page.
export const MAX_BYTES = {
  search: 4 * 1024 * 1024,
  usersInfo: 256 * 1024,
  conversationsMembers: 64 * 1024,
  postMessage: 256 * 1024,
  token: 64 * 1024,
} as const;

// With token rotation on, Slack's user token expires (after 12 h) and comes with a refresh token
// that renews it once; without it, the token lasts and the record holds neither.
export interface SlackTokenRecord {
  accessToken: string;
  userId: string;
  teamId?: string;
  refreshToken?: string;
  expiresAt?: string;
}

export function methodUrl(method: string): string {
  return `${slackManifest.config().apiBaseUrl}/${method}`;
}

// Slack's codes for a token it no longer takes. token_expired alone can be mended by a refresh.
const SIGNED_OUT = new Set(['invalid_auth', 'not_authed', 'token_revoked', 'account_inactive']);

// A Web API refusal in words, Slack's code kept for the log. `doing` says what failed.
export function slackRefusal(answer: HttpAnswer, doing: string): ConnectorError {
  const providerCode = filledTextAt(answer.body, 'error');
  const name = slackManifest.displayName;
  if (providerCode === undefined) {
    return new ConnectorError('bad_answer', `${doing}: Slack sent an answer Pellora cannot read`);
  }
  if (SIGNED_OUT.has(providerCode) || providerCode === 'token_expired') {
    return new ConnectorError(
      'sign_in_expired',
      `${name} sign-in has expired; connect ${name} again`,
      providerCode,
    );
  }
  if (providerCode === 'ratelimited') return noteRetryAfter(slackManifest, answer, providerCode);
  return new ConnectorError('provider_error', `${doing}: Slack said ${providerCode}`, providerCode);
}

export function isOk(answer: HttpAnswer): boolean {
  return isRecord(answer.body) && answer.body.ok === true;
}

// An expired rotating token: Slack says so in a 200 answer, not with a 401.
export function tokenExpired(answer: HttpAnswer): boolean {
  return textAt(answer.body, 'error') === 'token_expired';
}

// The refresh grant of a public client: no secret. Slack answers with the new user token at the
// top level, marked token_type "user", and a new refresh token: the old one is spent.
async function renew(record: SlackTokenRecord, refreshToken: string): Promise<SlackTokenRecord> {
  const answer = await callService(slackManifest, {
    method: 'POST',
    url: methodUrl('oauth.v2.access'),
    form: {
      client_id: slackManifest.config().clientId,
      grant_type: 'refresh_token',
      refresh_token: refreshToken,
    },
    maxBytes: MAX_BYTES.token,
  });
  const accessToken = filledTextAt(answer.body, 'access_token');
  if (!isOk(answer) || !accessToken || textAt(answer.body, 'token_type') !== 'user') {
    const refused = slackRefusal(answer, 'Failed to refresh the Slack connection');
    // A refresh token Slack no longer takes (spent, expired after 30 days) needs a new sign-in.
    if (refused.providerCode === 'invalid_refresh_token') {
      const name = slackManifest.displayName;
      throw new ConnectorError(
        'sign_in_expired',
        `${name} sign-in has expired; connect ${name} again`,
        refused.providerCode,
      );
    }
    throw refused;
  }
  const renewed: SlackTokenRecord = {
    ...record,
    accessToken,
    expiresAt: expiryFromNow(isRecord(answer.body) ? answer.body.expires_in : undefined),
  };
  const next = filledTextAt(answer.body, 'refresh_token');
  if (next !== undefined) renewed.refreshToken = next;
  return renewed;
}

export const slackTokens: TokenLifecycle<SlackTokenRecord> = tokenLifecycle<SlackTokenRecord>(
  slackManifest,
  {
    parse(stored) {
      const accessToken = textAt(stored, 'accessToken');
      const userId = textAt(stored, 'userId');
      if (accessToken === undefined || userId === undefined) return undefined;
      const record: SlackTokenRecord = { accessToken, userId };
      for (const key of ['teamId', 'refreshToken', 'expiresAt'] as const) {
        const value = textAt(stored, key);
        if (value !== undefined) record[key] = value;
      }
      return record;
    },
    renew,
  },
);

// The record a token exchange gives: with rotation, the user token's refresh token and lifetime
// come inside authed_user.
export function recordFromExchange(reply: unknown): SlackTokenRecord | undefined {
  const user = recordAt(reply, 'authed_user');
  const accessToken = filledTextAt(user, 'access_token');
  // The search needs the user's id; a reply without it cannot make a usable connection.
  const userId = filledTextAt(user, 'id');
  if (!isRecord(reply) || reply.ok !== true || !accessToken || !userId) return undefined;
  const record: SlackTokenRecord = { accessToken, userId };
  const teamId = textAt(recordAt(reply, 'team'), 'id');
  if (teamId !== undefined) record.teamId = teamId;
  const refreshToken = filledTextAt(user, 'refresh_token');
  if (refreshToken !== undefined) {
    record.refreshToken = refreshToken;
    record.expiresAt = expiryFromNow(user?.expires_in);
  }
  return record;
}

// One session per sync or reply: the record read once, an expired token renewed once.
export function slackSession(): SignedInSession<SlackTokenRecord> {
  return signedInSession(slackManifest, slackTokens, tokenExpired);
}
