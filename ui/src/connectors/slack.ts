// The Slack connector: sign-in with a user token, mentions through message search, thread replies.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { connectorConfig } from './config';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import {
  keychainDelete,
  readStoredToken,
  storeTokenRecord,
  TOKEN_ACCOUNT,
  unreadableToken,
} from './keychain';
import { createOAuthState, createPkcePair } from './oauth';
import { postFormFromPage } from './pageFormPost';
import { awaitAuthorizationCode, buildAuthorizeUrl, throwIfCancelled } from './signIn';
import { parseSlackPermalink, slackTsToIso } from './slackTime';
import type { ConnectResult, ConnectOptions, Connector, RawMention } from './types';

export const SLACK_PORT = 17652;
export const SLACK_REDIRECT_URI = 'http://127.0.0.1:17652/callback';
export const SLACK_USER_SCOPES =
  'search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write';
export const SLACK_SERVICE = 'pellora-slack';

export interface SlackTokenRecord {
  accessToken: string;
  userId: string;
  teamId?: string;
}

export type SlackPayload = {
  ts?: string;
  channelName: string;
  userName: string;
  text: string;
  permalink?: string;
  threadTs?: string;
};

// A user mention in message text: <@U024BE7LH>. One with a label (<@U024BE7LH|dana>) is left alone.
const USER_MENTION = /<@([A-Z0-9]+)>/g;

function methodUrl(method: string): string {
  return `${connectorConfig().slack.apiBaseUrl}/${method}`;
}

export async function readSlackToken(): Promise<SlackTokenRecord | null> {
  const stored = await readStoredToken(SLACK_SERVICE, 'Slack');
  if (stored === null) return null;
  const accessToken = textAt(stored, 'accessToken');
  const userId = textAt(stored, 'userId');
  if (accessToken === undefined || userId === undefined) throw unreadableToken('Slack');
  const record: SlackTokenRecord = { accessToken, userId };
  const teamId = textAt(stored, 'teamId');
  if (teamId !== undefined) record.teamId = teamId;
  return record;
}

async function connect(options: ConnectOptions = {}): Promise<ConnectResult> {
  const config = connectorConfig().slack;
  if (!config.clientId) throw new Error('Slack sign-in is not set up in this build');
  const pkce = await createPkcePair();
  const state = createOAuthState();
  const authorizeUrl = buildAuthorizeUrl(config.authorizeUrl, [
    ['client_id', config.clientId],
    ['user_scope', SLACK_USER_SCOPES],
    ['redirect_uri', SLACK_REDIRECT_URI],
    ['code_challenge', pkce.codeChallenge],
    ['code_challenge_method', 'S256'],
    ['state', state],
  ]);
  const code = await awaitAuthorizationCode({
    port: SLACK_PORT,
    authorizeUrl,
    state,
    missingCodeText: 'Slack did not return an authorization code',
    signal: options.signal,
  });

  // A public client: PKCE stands in for the secret, which the app does not hold.
  const reply = await postFormFromPage(methodUrl('oauth.v2.access'), [
    ['client_id', config.clientId],
    ['redirect_uri', SLACK_REDIRECT_URI],
    ['code', code],
    ['code_verifier', pkce.codeVerifier],
  ]);
  const user = recordAt(reply, 'authed_user');
  const accessToken = filledTextAt(user, 'access_token');
  // The search needs the user's id; a reply without it cannot make a usable connection.
  const userId = filledTextAt(user, 'id');
  if (!isRecord(reply) || reply.ok !== true || !accessToken || !userId) {
    throw new Error(filledTextAt(reply, 'error') ?? 'Slack OAuth exchange failed');
  }
  const team = recordAt(reply, 'team');
  const record: SlackTokenRecord = { accessToken, userId };
  const teamId = textAt(team, 'id');
  if (teamId !== undefined) record.teamId = teamId;
  throwIfCancelled(options.signal);
  await storeTokenRecord(SLACK_SERVICE, record);
  return { connectorId: 'slack', connectedAs: filledTextAt(team, 'name') ?? userId };
}

async function disconnect(): Promise<void> {
  await keychainDelete(SLACK_SERVICE, TOKEN_ACCOUNT);
}

// Display names by user id. Every lookup is in flight at once; one that fails or is refused leaves
// its id without a name and does not hold up the others.
export async function resolveSlackUserNames(
  ids: Iterable<string>,
  record: SlackTokenRecord,
): Promise<Map<string, string>> {
  const names = new Map<string, string>();
  const lookups = [...new Set(ids)].map(async (id) => {
    if (id === record.userId) {
      names.set(id, 'you');
      return;
    }
    try {
      // Slack ids are capital letters and digits, so the id goes into the query as it is.
      const reply = await invokeCommand('http_get_json', {
        url: `${methodUrl('users.info')}?user=${id}`,
        bearerToken: record.accessToken,
      });
      const user = recordAt(reply, 'user');
      if (!isRecord(reply) || reply.ok !== true || !user) return;
      names.set(
        id,
        filledTextAt(recordAt(user, 'profile'), 'display_name') ??
          filledTextAt(user, 'real_name') ??
          filledTextAt(user, 'name') ??
          id,
      );
    } catch (error) {
      console.error(`Failed to resolve Slack user ${id}:`, error);
    }
  });
  await Promise.all(lookups);
  return names;
}

export function replaceUserMentions(text: string, names: ReadonlyMap<string, string>): string {
  return text.replace(USER_MENTION, (_, id: string) => `@${names.get(id) ?? id}`);
}

function mentionedUserIds(texts: readonly string[]): string[] {
  const ids = new Set<string>();
  for (const text of texts) {
    for (const match of text.matchAll(USER_MENTION)) if (match[1]) ids.add(match[1]);
  }
  return [...ids];
}

function channelLabel(match: unknown): string {
  const channel = recordAt(match, 'channel');
  if (!channel) return 'Slack';
  const name = filledTextAt(channel, 'name');
  if (name) return `#${name}`;
  return filledTextAt(channel, 'id') ?? 'Slack';
}

function slackPayload(match: unknown, text: string): SlackPayload {
  // Only a missing author falls back: an empty name is what Slack sent.
  const payload: SlackPayload = {
    channelName: channelLabel(match),
    userName: textAt(match, 'username') ?? textAt(match, 'user') ?? 'Slack user',
    text,
  };
  const ts = textAt(match, 'ts');
  if (ts !== undefined) payload.ts = ts;
  const permalink = textAt(match, 'permalink');
  if (permalink !== undefined) payload.permalink = permalink;
  const threadTs = textAt(match, 'thread_ts');
  if (threadTs !== undefined) payload.threadTs = threadTs;
  return payload;
}

async function fetchMentions(): Promise<RawMention[]> {
  const record = await readSlackToken();
  if (!record) return [];
  const query = new URLSearchParams([
    ['query', `<@${record.userId}>`],
    ['sort', 'timestamp'],
    ['count', '20'],
  ]);
  const reply = await invokeCommand('http_get_json', {
    url: `${methodUrl('search.messages')}?${query.toString()}`,
    bearerToken: record.accessToken,
  });
  const messages = recordAt(reply, 'messages');
  if (!isRecord(reply) || reply.ok !== true || !messages) {
    const error = isRecord(reply) ? reply.error : undefined;
    console.error('Slack search.messages failed:', error ?? 'unknown error');
    return [];
  }
  const matches: unknown[] = Array.isArray(messages.matches) ? messages.matches : [];
  const texts = matches.map((match) => {
    const text = textAt(match, 'text');
    if (text === undefined) throw new Error('Slack search returned a message without text');
    return text;
  });
  const names = await resolveSlackUserNames(mentionedUserIds(texts), record);
  return matches.map((match, index) => ({
    connectorId: 'slack',
    payload: slackPayload(match, replaceUserMentions(texts[index] ?? '', names)),
  }));
}

function normalize(raw: RawMention): Mention {
  const payload = raw.payload;
  const ts = textAt(payload, 'ts');
  // The timestamp is the mention's id; without it there is nothing to store the item under.
  if (ts === undefined) throw new Error('Slack returned a message without a timestamp');
  // A field the service left out stays out: the store refuses the row and the sync stops there.
  const field = (key: string) => textAt(payload, key) as string;
  const mention: Mention = {
    id: `slack-${ts}`,
    connectorId: 'slack',
    source: 'slack',
    author: field('userName'),
    contextTitle: field('channelName'),
    snippet: field('text'),
    fullContext: field('text'),
    url: field('permalink'),
    urgencyBucket: 'today',
    status: 'new',
    createdAt: slackTsToIso(ts) as string,
    updatedAt: new Date().toISOString(),
  };
  const threadTs = textAt(payload, 'threadTs');
  if (threadTs !== undefined) mention.threadId = threadTs;
  return mention;
}

async function sendReply(mention: Mention, text: string): Promise<void> {
  const record = await readSlackToken();
  if (!record) throw new Error('Slack is not connected');
  const target = parseSlackPermalink(mention.url);
  if (!target) throw new Error('Could not tell which Slack channel to reply in');
  // Into the thread when it is known, else a new thread under the mentioning message.
  const reply = await invokeCommand('http_post_json', {
    url: methodUrl('chat.postMessage'),
    bearerToken: record.accessToken,
    body: { channel: target.channel, text, thread_ts: mention.threadId ?? target.ts },
  });
  if (!isRecord(reply) || reply.ok !== true) {
    throw new Error(filledTextAt(reply, 'error') ?? 'Failed to send Slack reply');
  }
}

export const slackConnector: Connector = {
  id: 'slack',
  name: 'Slack',
  icon: 'slack.svg',
  authMethod: 'oauth2',
  capabilities: { canReply: true, supportsThreads: true },
  connect,
  disconnect,
  fetchMentions,
  normalize,
  sendReply,
};
