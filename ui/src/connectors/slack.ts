// The Slack connector: sign-in with a user token, mentions through message search, thread replies.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { serviceConfig, type SlackConfig } from './config';
import { ConnectorError, type ConnectorErrorCode } from './errors';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { defineManifest } from './manifest';
import { postFormFromPage } from './pageFormPost';
import { connectWith, type SignInFlow } from './signIn';
import { parseSlackPermalink, slackTsToIso } from './slackTime';
import { tokenLifecycle } from './tokens';
import { refuseItem, type Connector, type Delivered } from './types';

export const SLACK_USER_SCOPES =
  'search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write';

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
  redirect: { host: '127.0.0.1', port: 17652 },
  config: () => serviceConfig('slack'),
});

export interface SlackTokenRecord {
  accessToken: string;
  userId: string;
  teamId?: string;
}

// A reply goes into the thread when the message is in one, else starts one under the message.
export interface SlackReplyTarget {
  channel: string;
  threadTs: string;
}

// A user mention in message text: <@U024BE7LH>. One with a label (<@U024BE7LH|dana>) is left alone.
const USER_MENTION = /<@([A-Z0-9]+)>/g;

// Slack's own codes for a token it no longer takes, and for too many calls.
const SIGNED_OUT = new Set(['invalid_auth', 'not_authed', 'token_revoked', 'token_expired']);
const RATE_LIMITED = new Set(['ratelimited', 'rate_limited']);

function methodUrl(method: string): string {
  return `${slackManifest.config().apiBaseUrl}/${method}`;
}

// A Web API refusal: Slack's error code as the text, else `fallback`.
function refusal(reply: unknown, fallback: string): ConnectorError {
  const providerCode = filledTextAt(reply, 'error');
  if (providerCode === undefined) return new ConnectorError('bad_answer', fallback);
  const code: ConnectorErrorCode = SIGNED_OUT.has(providerCode)
    ? 'sign_in_expired'
    : RATE_LIMITED.has(providerCode)
      ? 'rate_limited'
      : 'provider_error';
  return new ConnectorError(code, providerCode, providerCode);
}

const tokens = tokenLifecycle<SlackTokenRecord>(slackManifest, {
  parse(stored) {
    const accessToken = textAt(stored, 'accessToken');
    const userId = textAt(stored, 'userId');
    if (accessToken === undefined || userId === undefined) return undefined;
    const record: SlackTokenRecord = { accessToken, userId };
    const teamId = textAt(stored, 'teamId');
    if (teamId !== undefined) record.teamId = teamId;
    return record;
  },
});

function signInFlow(): SignInFlow<SlackTokenRecord> {
  const config = slackManifest.config();
  return {
    setUp: config.clientId !== '',
    pkce: true,
    authorizeUrl: config.authorizeUrl,
    params: ({ state, redirectUri, pkce }) => [
      ['client_id', config.clientId],
      ['user_scope', SLACK_USER_SCOPES],
      ['redirect_uri', redirectUri],
      ['code_challenge', pkce?.codeChallenge ?? ''],
      ['code_challenge_method', 'S256'],
      ['state', state],
    ],
    missingCodeText: 'Slack did not return an authorization code',
    // A public client: PKCE stands in for the secret, which the app does not hold.
    async exchange(code, { redirectUri, pkce }) {
      const reply = await postFormFromPage(methodUrl('oauth.v2.access'), [
        ['client_id', config.clientId],
        ['redirect_uri', redirectUri],
        ['code', code],
        ['code_verifier', pkce?.codeVerifier ?? ''],
      ]);
      const user = recordAt(reply, 'authed_user');
      const accessToken = filledTextAt(user, 'access_token');
      // The search needs the user's id; a reply without it cannot make a usable connection.
      const userId = filledTextAt(user, 'id');
      if (!isRecord(reply) || reply.ok !== true || !accessToken || !userId) {
        throw refusal(reply, 'Slack OAuth exchange failed');
      }
      const team = recordAt(reply, 'team');
      const record: SlackTokenRecord = { accessToken, userId };
      const teamId = textAt(team, 'id');
      if (teamId !== undefined) record.teamId = teamId;
      return { record, connectedAs: filledTextAt(team, 'name') ?? userId };
    },
  };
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

function channelLabel(channel: Record<string, unknown> | undefined): string {
  if (!channel) return 'Slack';
  const name = filledTextAt(channel, 'name');
  if (name) return `#${name}`;
  return filledTextAt(channel, 'id') ?? 'Slack';
}

// One search match, its text already rewritten with names. The timestamp is the mention's id and
// its time; without it, or without its link, there is nothing the store would keep.
export function slackMention(match: unknown, text: string, now: Date): Delivered<SlackReplyTarget> {
  const ts = textAt(match, 'ts');
  if (ts === undefined) return refuseItem('Slack returned a message without a timestamp');
  const createdAt = slackTsToIso(ts);
  if (createdAt === undefined) {
    return refuseItem('Slack returned a message with an unreadable timestamp');
  }
  const permalink = textAt(match, 'permalink');
  if (permalink === undefined) return refuseItem('Slack returned a message without a link');
  const channel = recordAt(match, 'channel');
  const mention: Mention = {
    id: `slack-${ts}`,
    connectorId: slackManifest.id,
    source: slackManifest.id,
    // Only a missing author falls back: an empty name is what Slack sent.
    author: textAt(match, 'username') ?? textAt(match, 'user') ?? 'Slack user',
    contextTitle: channelLabel(channel),
    snippet: text,
    fullContext: text,
    url: permalink,
    urgencyBucket: 'today',
    status: 'new',
    createdAt,
    updatedAt: now.toISOString(),
  };
  const threadTs = textAt(match, 'thread_ts');
  if (threadTs !== undefined) mention.threadId = threadTs;
  const channelId = filledTextAt(channel, 'id') ?? parseSlackPermalink(permalink)?.channel;
  return {
    mention,
    replyTarget:
      channelId === undefined ? undefined : { channel: channelId, threadTs: threadTs ?? ts },
  };
}

async function fetchMentions(): Promise<Delivered<SlackReplyTarget>[]> {
  const record = await tokens.read();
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
    if (text === undefined) {
      throw new ConnectorError('bad_answer', 'Slack search returned a message without text');
    }
    return text;
  });
  const names = await resolveSlackUserNames(mentionedUserIds(texts), record);
  const now = new Date();
  return matches.map((match, index) =>
    slackMention(match, replaceUserMentions(texts[index] ?? '', names), now),
  );
}

// The stored mention keeps no channel id; its permalink names the channel and the message.
function replyTarget(mention: Mention): SlackReplyTarget | undefined {
  const link = parseSlackPermalink(mention.url);
  if (!link) return undefined;
  return { channel: link.channel, threadTs: mention.threadId ?? link.ts };
}

async function sendReply(mention: Mention, text: string): Promise<void> {
  const record = await tokens.signedIn();
  const target = replyTarget(mention);
  if (!target) {
    throw new ConnectorError('no_reply_target', 'Could not tell which Slack channel to reply in');
  }
  const reply = await invokeCommand('http_post_json', {
    url: methodUrl('chat.postMessage'),
    bearerToken: record.accessToken,
    body: { channel: target.channel, text, thread_ts: target.threadTs },
  });
  if (!isRecord(reply) || reply.ok !== true) throw refusal(reply, 'Failed to send Slack reply');
}

export const slackConnector: Connector<SlackReplyTarget> = {
  manifest: slackManifest,
  connect: (options) => connectWith(slackManifest, tokens, signInFlow(), options),
  disconnect: () => tokens.forget(),
  fetchMentions,
  replyTarget,
  sendReply,
};
