// The Slack connector: sign-in with a user token (rotating when the app has rotation on), mentions
// through message search, thread replies.
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import { postFormFromPage } from './pageFormPost';
import type { RegistrationForm } from './registrations';
import { connectWith, type SignInFlow } from './signIn';
import {
  isOk,
  MAX_BYTES,
  methodUrl,
  recordFromExchange,
  slackManifest,
  slackRefusal,
  slackSession,
  slackTokens,
  type SlackTokenRecord,
} from './slackApi';
import { fetchSlackMentions, parseSlackMentionId, type SlackReplyTarget } from './slackMentions';
import { filledTextAt, recordAt } from './json';
import { readSlackText } from './slackText';
import type { Connector, Fetched } from './types';

export { slackManifest, type SlackTokenRecord } from './slackApi';
export { resolveSlackUserNames, slackMention, type SlackReplyTarget } from './slackMentions';

// Exactly what the calls need: the mention search, the authors' names, the replies, and who is in
// a group conversation (mpim:read, for conversations.members).
export const SLACK_USER_SCOPES = 'search:read,users:read,chat:write,mpim:read';

const EXAMPLE_CLIENT_ID = '1234567890123.4567890123456';

export const slackRegistration: RegistrationForm = {
  appName: 'Slack app',
  clientId: {
    pattern: /^\d+\.\d+$/,
    form: `A Slack client ID is two numbers joined by a dot, such as ${EXAMPLE_CLIENT_ID}`,
    example: EXAMPLE_CLIENT_ID,
    where: 'On your Slack app’s Basic Information page, under App Credentials.',
  },
  redirectWhere: 'Add it under OAuth & Permissions, Redirect URLs.',
  scopes: () => SLACK_USER_SCOPES,
  scopesWhere: 'Add each under OAuth & Permissions, User Token Scopes.',
  note: 'Pellora holds no client secret: turn PKCE on in your app’s settings. Slack keeps it on for good.',
};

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
      const record = recordFromExchange(reply);
      if (!record) {
        // The sign-in shows Slack's own code, else a plain failure.
        const providerCode = filledTextAt(reply, 'error');
        if (providerCode === undefined) {
          throw new ConnectorError('bad_answer', 'Slack OAuth exchange failed');
        }
        throw new ConnectorError('provider_error', providerCode, providerCode);
      }
      return {
        record,
        connectedAs: filledTextAt(recordAt(reply, 'team'), 'name') ?? record.userId,
      };
    },
  };
}

async function fetchParts(): Promise<Fetched<SlackReplyTarget>> {
  // Not signed in: nothing to fetch, and no call.
  if ((await slackTokens.read()) === null) return { items: [], partsFailed: [], signedOut: true };
  return fetchSlackMentions(slackSession());
}

// The store keeps no reply target: the mention's id names its channel and message, and its thread
// is the thread it sits in.
function replyTarget(mention: Mention): SlackReplyTarget | undefined {
  const message = parseSlackMentionId(mention.id);
  if (!message) return undefined;
  return { channel: message.channel, threadTs: mention.threadId ?? message.ts };
}

async function sendReply(mention: Mention, text: string): Promise<void> {
  const session = slackSession();
  await session.record();
  const target = replyTarget(mention);
  if (!target) {
    throw new ConnectorError('no_reply_target', 'Could not tell which Slack channel to reply in');
  }
  const answer = await session.call((record) => ({
    method: 'POST',
    url: methodUrl('chat.postMessage'),
    token: record.accessToken,
    json: { channel: target.channel, text, thread_ts: target.threadTs },
    maxBytes: MAX_BYTES.postMessage,
  }));
  if (!isOk(answer)) throw slackRefusal(answer, 'Failed to send Slack reply');
}

export const slackConnector: Connector<SlackReplyTarget> = {
  manifest: slackManifest,
  registration: slackRegistration,
  connect: (options) => connectWith(slackManifest, slackTokens, signInFlow(), options),
  disconnect: () => slackTokens.forget(),
  fetchMentions: async () => (await fetchParts()).items,
  fetchParts,
  replyTarget,
  sendReply,
  // The stored text is Slack's markup with its people already named.
  detailText: (mention) => readSlackText(mention.fullContext),
};
