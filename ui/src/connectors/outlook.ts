// The Outlook connector: Microsoft sign-in with PKCE, unread inbox mail through Graph, mail replies.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { connectorConfig } from './config';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { decodeJwtPayload } from './jwt';
import {
  keychainDelete,
  readStoredToken,
  storeTokenRecord,
  TOKEN_ACCOUNT,
  unreadableToken,
} from './keychain';
import { createOAuthState, createPkcePair } from './oauth';
import { awaitAuthorizationCode, buildAuthorizeUrl, throwIfCancelled } from './signIn';
import { expiryFromNow, msUntil } from './tokenExpiry';
import type { ConnectResult, ConnectOptions, Connector, RawMention } from './types';

export const OUTLOOK_PORT = 17653;
export const OUTLOOK_REDIRECT_URI = 'http://localhost:17653/callback';
export const OUTLOOK_SERVICE = 'pellora-outlook';
// Refresh this long before expiry, so a token does not run out between the check and its use.
export const REFRESH_MARGIN_MS = 60_000;
const ID_PREFIX = 'outlook-';

export interface OutlookTokenRecord {
  accessToken: string;
  refreshToken?: string;
  // ISO 8601 UTC with milliseconds.
  expiresAt: string;
  accountEmail: string;
}

export type OutlookPayload = {
  id?: string;
  subject: string;
  from: string;
  preview: string;
  webLink: string;
  receivedAt?: string;
  threadId?: string;
};

function outlookScopes(): string {
  const graph = connectorConfig().outlook.graphScopeUri;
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
  const claims = decodeJwtPayload(idToken);
  return textAt(claims, 'preferred_username') ?? textAt(claims, 'name') ?? 'Outlook';
}

// The token endpoint's failure text: its description, else its code, else ours.
function tokenError(reply: unknown, fallback: string): Error {
  return new Error(
    filledTextAt(reply, 'error_description') ?? filledTextAt(reply, 'error') ?? fallback,
  );
}

export async function readOutlookToken(): Promise<OutlookTokenRecord | null> {
  const stored = await readStoredToken(OUTLOOK_SERVICE, 'Outlook');
  if (stored === null) return null;
  const accessToken = textAt(stored, 'accessToken');
  if (accessToken === undefined) throw unreadableToken('Outlook');
  const record: OutlookTokenRecord = {
    accessToken,
    // Left unreadable on purpose: it then counts as expired and is refreshed.
    expiresAt: textAt(stored, 'expiresAt') ?? '',
    accountEmail: textAt(stored, 'accountEmail') ?? 'Outlook',
  };
  const refreshToken = filledTextAt(stored, 'refreshToken');
  if (refreshToken !== undefined) record.refreshToken = refreshToken;
  return record;
}

// `previousAccountEmail` is the label of the record being refreshed: a refresh reply usually comes
// without an ID token, and the account has not changed.
export async function refreshOutlookToken(
  refreshToken: string,
  previousAccountEmail?: string,
): Promise<OutlookTokenRecord> {
  const config = connectorConfig().outlook;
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
  const accessToken = filledTextAt(reply, 'access_token');
  if (!accessToken) throw tokenError(reply, 'Failed to refresh the Outlook connection');
  const idToken = filledTextAt(reply, 'id_token');
  const record: OutlookTokenRecord = {
    accessToken,
    refreshToken: filledTextAt(reply, 'refresh_token') ?? refreshToken,
    expiresAt: expiryFromNow(isRecord(reply) ? reply.expires_in : undefined),
    accountEmail:
      idToken === undefined && previousAccountEmail !== undefined
        ? previousAccountEmail
        : accountFromIdToken(idToken),
  };
  await storeTokenRecord(OUTLOOK_SERVICE, record);
  return record;
}

export async function ensureFreshOutlookToken(
  record: OutlookTokenRecord,
): Promise<OutlookTokenRecord> {
  // Without a refresh token there is nothing better to offer: the service will say it expired.
  if (msUntil(record.expiresAt) > REFRESH_MARGIN_MS || !record.refreshToken) return record;
  return refreshOutlookToken(record.refreshToken, record.accountEmail);
}

async function connect(options: ConnectOptions = {}): Promise<ConnectResult> {
  const config = connectorConfig().outlook;
  if (!config.clientId) throw new Error('Outlook sign-in is not set up in this build');
  const pkce = await createPkcePair();
  const state = createOAuthState();
  const scope = outlookScopes();
  const authorizeUrl = buildAuthorizeUrl(config.authorizeUrl, [
    ['client_id', config.clientId],
    ['response_type', 'code'],
    ['redirect_uri', OUTLOOK_REDIRECT_URI],
    ['response_mode', 'query'],
    ['scope', scope],
    ['state', state],
    ['code_challenge', pkce.codeChallenge],
    ['code_challenge_method', 'S256'],
  ]);
  const code = await awaitAuthorizationCode({
    port: OUTLOOK_PORT,
    authorizeUrl,
    state,
    missingCodeText: 'Microsoft did not return an authorization code',
    signal: options.signal,
  });

  const reply = await invokeCommand('http_post_form', {
    url: config.tokenUrl,
    bearerToken: null,
    form: {
      client_id: config.clientId,
      scope,
      code,
      redirect_uri: OUTLOOK_REDIRECT_URI,
      grant_type: 'authorization_code',
      code_verifier: pkce.codeVerifier,
    },
  });
  const accessToken = filledTextAt(reply, 'access_token');
  if (!accessToken) throw tokenError(reply, 'Microsoft OAuth exchange failed');
  const record: OutlookTokenRecord = {
    accessToken,
    expiresAt: expiryFromNow(isRecord(reply) ? reply.expires_in : undefined),
    accountEmail: accountFromIdToken(filledTextAt(reply, 'id_token')),
  };
  const refreshToken = filledTextAt(reply, 'refresh_token');
  if (refreshToken !== undefined) record.refreshToken = refreshToken;
  throwIfCancelled(options.signal);
  await storeTokenRecord(OUTLOOK_SERVICE, record);
  return { connectorId: 'outlook', connectedAs: record.accountEmail };
}

async function disconnect(): Promise<void> {
  await keychainDelete(OUTLOOK_SERVICE, TOKEN_ACCOUNT);
}

function outlookPayload(message: unknown): OutlookPayload {
  const sender = recordAt(recordAt(message, 'from'), 'emailAddress');
  const payload: OutlookPayload = {
    subject: filledTextAt(message, 'subject') ?? '(no subject)',
    from: filledTextAt(sender, 'name') ?? filledTextAt(sender, 'address') ?? 'Unknown sender',
    preview: textAt(message, 'bodyPreview') ?? '',
    webLink: textAt(message, 'webLink') ?? '',
  };
  const id = textAt(message, 'id');
  if (id !== undefined) payload.id = id;
  const receivedAt = textAt(message, 'receivedDateTime');
  if (receivedAt !== undefined) payload.receivedAt = receivedAt;
  const threadId = textAt(message, 'conversationId');
  if (threadId !== undefined) payload.threadId = threadId;
  return payload;
}

async function fetchMentions(): Promise<RawMention[]> {
  const stored = await readOutlookToken();
  if (!stored) return [];
  const record = await ensureFreshOutlookToken(stored);
  const query = new URLSearchParams([
    ['$filter', 'isRead eq false'],
    ['$orderby', 'receivedDateTime desc'],
    ['$top', '20'],
    ['$select', 'id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId'],
  ]);
  const reply = await invokeCommand('http_get_json', {
    url: `${connectorConfig().outlook.graphBaseUrl}/me/mailFolders/inbox/messages?${query.toString()}`,
    bearerToken: record.accessToken,
  });
  const messages = isRecord(reply) ? reply.value : undefined;
  if (!Array.isArray(messages)) {
    const error = filledTextAt(recordAt(reply, 'error'), 'message');
    console.error('Microsoft Graph mail fetch failed:', error ?? 'unknown error');
    return [];
  }
  return messages.map((message: unknown) => ({
    connectorId: 'outlook',
    payload: outlookPayload(message),
  }));
}

function normalize(raw: RawMention): Mention {
  const payload = raw.payload;
  const id = textAt(payload, 'id');
  // The Graph id is the mention's id; without it there is nothing to store the item under.
  if (id === undefined) throw new Error('Microsoft Graph returned a message without an id');
  // A field the service left out stays out: the store refuses the row and the sync stops there.
  const field = (key: string) => textAt(payload, key) as string;
  const mention: Mention = {
    id: `${ID_PREFIX}${id}`,
    connectorId: 'outlook',
    source: 'outlook',
    author: field('from'),
    contextTitle: field('subject'),
    snippet: field('preview'),
    fullContext: field('preview'),
    url: field('webLink'),
    urgencyBucket: 'today',
    status: 'new',
    createdAt: field('receivedAt'),
    updatedAt: new Date().toISOString(),
  };
  const threadId = textAt(payload, 'threadId');
  if (threadId !== undefined) mention.threadId = threadId;
  return mention;
}

async function sendReply(mention: Mention, text: string): Promise<void> {
  const stored = await readOutlookToken();
  if (!stored) throw new Error('Outlook is not connected');
  const record = await ensureFreshOutlookToken(stored);
  const messageId = mention.id.startsWith(ID_PREFIX)
    ? mention.id.slice(ID_PREFIX.length)
    : mention.id;
  // Graph ids hold "/", "+" and "=": the whole id must stay one path segment.
  const result = await invokeCommand('http_post_json', {
    url: `${connectorConfig().outlook.graphBaseUrl}/me/messages/${encodeURIComponent(messageId)}/reply`,
    bearerToken: record.accessToken,
    body: { comment: text },
  });
  // Graph answers a reply with an empty body (null); only an error body is a failure.
  if (isRecord(result) && result.error != null) {
    throw new Error(filledTextAt(result.error, 'message') ?? 'Failed to send Outlook reply');
  }
}

export const outlookConnector: Connector = {
  id: 'outlook',
  name: 'Outlook',
  icon: 'outlook.svg',
  authMethod: 'oauth2',
  capabilities: { canReply: true, supportsThreads: true },
  connect,
  disconnect,
  fetchMentions,
  normalize,
  sendReply,
};
