// The Outlook connector: Microsoft sign-in with PKCE, unread inbox mail through Graph, mail replies.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { serviceConfig, type OutlookConfig } from './config';
import { ConnectorError, type ConnectorErrorCode } from './errors';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { decodeJwtPayload } from './jwt';
import { defineManifest } from './manifest';
import { connectWith, type SignInFlow } from './signIn';
import { readGrant, refreshFailedText, tokenLifecycle } from './tokens';
import { refuseItem, type Connector, type Delivered } from './types';

export const outlookManifest = defineManifest<OutlookConfig>({
  id: 'outlook',
  products: ['Outlook'],
  colors: { foreground: 'oklch(44% 0.09 225)', background: 'oklch(94% 0.018 225)' },
  // An envelope with its flap.
  glyph: {
    paint: { fill: 'none', stroke: 'currentColor', strokeWidth: 1.8, lineJoin: 'round' },
    shapes: [
      { rect: { x: 3, y: 5, width: 18, height: 14, rx: 2 } },
      { path: 'M3.5 6 L12 13 L20.5 6', lineCap: 'round' },
    ],
  },
  redirect: { host: 'localhost', port: 17653 },
  config: () => serviceConfig('outlook'),
});

const ID_PREFIX = 'outlook-';

export interface OutlookTokenRecord {
  accessToken: string;
  refreshToken?: string;
  // ISO 8601 UTC with milliseconds.
  expiresAt: string;
  accountEmail: string;
}

// Graph ids hold "/", "+" and "=": a reply puts the whole id into one path segment.
export interface OutlookReplyTarget {
  messageId: string;
}

// Graph's own codes for a token it no longer takes, and for too many calls.
const SIGNED_OUT = new Set(['InvalidAuthenticationToken']);
const RATE_LIMITED = new Set(['TooManyRequests', 'ApplicationThrottled', 'activityLimitReached']);

function outlookScopes(): string {
  const graph = outlookManifest.config().graphScopeUri;
  return [
    'openid',
    'profile',
    'offline_access',
    `${graph}/Mail.Read`,
    `${graph}/Mail.Send`,
    `${graph}/User.Read`,
  ].join(' ');
}

// The account label shown for the connection. Sign-in without an ID token still has to show
// something, hence "Outlook".
export function accountFromIdToken(idToken: string | null | undefined): string {
  if (idToken == null) return 'Outlook';
  let claims: Record<string, unknown>;
  try {
    claims = decodeJwtPayload(idToken);
  } catch (error) {
    throw new ConnectorError('bad_answer', error instanceof Error ? error.message : String(error));
  }
  return textAt(claims, 'preferred_username') ?? textAt(claims, 'name') ?? 'Outlook';
}

const tokens = tokenLifecycle<OutlookTokenRecord>(outlookManifest, {
  parse(stored) {
    const accessToken = textAt(stored, 'accessToken');
    if (accessToken === undefined) return undefined;
    const record: OutlookTokenRecord = {
      accessToken,
      // Left unreadable on purpose: it then counts as expired and is refreshed.
      expiresAt: textAt(stored, 'expiresAt') ?? '',
      accountEmail: textAt(stored, 'accountEmail') ?? 'Outlook',
    };
    const refreshToken = filledTextAt(stored, 'refreshToken');
    if (refreshToken !== undefined) record.refreshToken = refreshToken;
    return record;
  },
  // A refresh reply usually comes without an ID token, and the account has not changed.
  async renew(record, refreshToken) {
    const config = outlookManifest.config();
    const reply = await invokeCommand('http_post_form', {
      url: config.tokenUrl,
      bearerToken: null,
      form: {
        client_id: config.clientId,
        scope: outlookScopes(),
        refresh_token: refreshToken,
        grant_type: 'refresh_token',
      },
    });
    const grant = readGrant(reply, refreshFailedText(outlookManifest));
    const idToken = filledTextAt(reply, 'id_token');
    return {
      accessToken: grant.accessToken,
      refreshToken: grant.refreshToken ?? refreshToken,
      expiresAt: grant.expiresAt,
      accountEmail: idToken === undefined ? record.accountEmail : accountFromIdToken(idToken),
    };
  },
});

function signInFlow(): SignInFlow<OutlookTokenRecord> {
  const config = outlookManifest.config();
  const scope = outlookScopes();
  return {
    setUp: config.clientId !== '',
    pkce: true,
    authorizeUrl: config.authorizeUrl,
    params: ({ state, redirectUri, pkce }) => [
      ['client_id', config.clientId],
      ['response_type', 'code'],
      ['redirect_uri', redirectUri],
      ['response_mode', 'query'],
      ['scope', scope],
      ['state', state],
      ['code_challenge', pkce?.codeChallenge ?? ''],
      ['code_challenge_method', 'S256'],
    ],
    missingCodeText: 'Microsoft did not return an authorization code',
    async exchange(code, { redirectUri, pkce }) {
      const reply = await invokeCommand('http_post_form', {
        url: config.tokenUrl,
        bearerToken: null,
        form: {
          client_id: config.clientId,
          scope,
          code,
          redirect_uri: redirectUri,
          grant_type: 'authorization_code',
          code_verifier: pkce?.codeVerifier ?? '',
        },
      });
      const grant = readGrant(reply, 'Microsoft OAuth exchange failed');
      const record: OutlookTokenRecord = {
        accessToken: grant.accessToken,
        expiresAt: grant.expiresAt,
        accountEmail: accountFromIdToken(filledTextAt(reply, 'id_token')),
      };
      if (grant.refreshToken !== undefined) record.refreshToken = grant.refreshToken;
      return { record, connectedAs: record.accountEmail };
    },
  };
}

// One unread message. The Graph id is the mention's id and the receive time its time; without
// either there is nothing the store would keep.
export function outlookMention(message: unknown, now: Date): Delivered<OutlookReplyTarget> {
  const id = textAt(message, 'id');
  if (id === undefined) return refuseItem('Microsoft Graph returned a message without an id');
  const receivedAt = textAt(message, 'receivedDateTime');
  if (receivedAt === undefined) {
    return refuseItem('Microsoft Graph returned a message without a receive time');
  }
  const sender = recordAt(recordAt(message, 'from'), 'emailAddress');
  const preview = textAt(message, 'bodyPreview') ?? '';
  const mention: Mention = {
    id: `${ID_PREFIX}${id}`,
    connectorId: outlookManifest.id,
    source: outlookManifest.id,
    author: filledTextAt(sender, 'name') ?? filledTextAt(sender, 'address') ?? 'Unknown sender',
    contextTitle: filledTextAt(message, 'subject') ?? '(no subject)',
    snippet: preview,
    fullContext: preview,
    url: textAt(message, 'webLink') ?? '',
    urgencyBucket: 'today',
    status: 'new',
    // Graph's own time, kept as it sent it.
    createdAt: receivedAt,
    updatedAt: now.toISOString(),
  };
  const threadId = textAt(message, 'conversationId');
  if (threadId !== undefined) mention.threadId = threadId;
  return { mention, replyTarget: { messageId: id } };
}

// A Graph failure: its message, else `fallback`, with Graph's code.
function refusal(error: unknown, fallback: string): ConnectorError {
  const providerCode = filledTextAt(error, 'code');
  const text = filledTextAt(error, 'message') ?? fallback;
  if (providerCode === undefined) return new ConnectorError('bad_answer', text);
  const code: ConnectorErrorCode = SIGNED_OUT.has(providerCode)
    ? 'sign_in_expired'
    : RATE_LIMITED.has(providerCode)
      ? 'rate_limited'
      : 'provider_error';
  return new ConnectorError(code, text, providerCode);
}

async function fetchMentions(): Promise<Delivered<OutlookReplyTarget>[]> {
  const stored = await tokens.read();
  if (!stored) return [];
  const record = await tokens.fresh(stored);
  const query = new URLSearchParams([
    ['$filter', 'isRead eq false'],
    ['$orderby', 'receivedDateTime desc'],
    ['$top', '20'],
    ['$select', 'id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId'],
  ]);
  const reply = await invokeCommand('http_get_json', {
    url: `${outlookManifest.config().graphBaseUrl}/me/mailFolders/inbox/messages?${query.toString()}`,
    bearerToken: record.accessToken,
  });
  const messages = isRecord(reply) ? reply.value : undefined;
  if (!Array.isArray(messages)) {
    const error = filledTextAt(recordAt(reply, 'error'), 'message');
    console.error('Microsoft Graph mail fetch failed:', error ?? 'unknown error');
    return [];
  }
  const now = new Date();
  return messages.map((message: unknown) => outlookMention(message, now));
}

// The stored mention's id is the Graph id behind the connector's prefix.
function replyTarget(mention: Mention): OutlookReplyTarget {
  const id = mention.id;
  return { messageId: id.startsWith(ID_PREFIX) ? id.slice(ID_PREFIX.length) : id };
}

async function sendReply(mention: Mention, text: string): Promise<void> {
  const record = await tokens.fresh(await tokens.signedIn());
  const { messageId } = replyTarget(mention);
  const result = await invokeCommand('http_post_json', {
    url: `${outlookManifest.config().graphBaseUrl}/me/messages/${encodeURIComponent(messageId)}/reply`,
    bearerToken: record.accessToken,
    body: { comment: text },
  });
  // Graph answers a reply with an empty body (null); only an error body is a failure.
  if (isRecord(result) && result.error != null) {
    throw refusal(result.error, 'Failed to send Outlook reply');
  }
}

export const outlookConnector: Connector<OutlookReplyTarget> = {
  manifest: outlookManifest,
  connect: (options) => connectWith(outlookManifest, tokens, signInFlow(), options),
  disconnect: () => tokens.forget(),
  fetchMentions,
  replyTarget,
  sendReply,
};
