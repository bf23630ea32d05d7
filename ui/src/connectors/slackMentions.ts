// Slack mentions: the search read page by page, authors and mentioned people named, and each
// match mapped to a mention with an id unique across channels and its thread from its permalink.
import type { Mention } from '../store/types';
import { type SignedInSession, pageThrough } from './http';
import { filledTextAt, recordAt, textAt } from './json';
import {
  isOk,
  MAX_BYTES,
  methodUrl,
  slackManifest,
  slackRefusal,
  type SlackTokenRecord,
} from './slackApi';
import { slackMessageText } from './slackAttachments';
import {
  conversationPeople,
  readSlackConversations,
  slackConversationTitle,
  type SlackConversations,
} from './slackConversations';
import { labelSlackText, slackPlainText, slackUserMentions } from './slackText';
import { parseSlackPermalink, slackThreadOfPermalink, slackTsToIso } from './slackTime';
import { listCut, refuseItem, type Delivered, type Fetched } from './types';

// A reply goes into the thread when the message is in one, else starts one under the message.
export interface SlackReplyTarget {
  channel: string;
  threadTs: string;
}

// Slack's largest page. Five pages (500 mentions, newest first) cover weeks of mentions while a
// sync stays a handful of calls: search.messages allows some 20 calls a minute and the poll comes
// every five minutes, so even a user who opens Triage often stays far below it.
export const SEARCH_PAGE_SIZE = 100;
export const SEARCH_BOUNDS = { maxPages: 5, maxItems: 500 };
// People looked up per sync, and how many lookups run at once. A lookup names one person; the
// rest keep their id (or the author's handle). Four at a time keeps a dead users.info from
// holding more than four of the host's network workers.
export const MAX_USER_LOOKUPS = 50;
export const LOOKUP_CONCURRENCY = 4;

export function slackMentionId(channel: string, ts: string): string {
  return `${slackManifest.id}-${channel}-${ts}`;
}

// The channel and message a stored mention's id names; undefined for an id of another form.
export function parseSlackMentionId(id: string): { channel: string; ts: string } | undefined {
  const parts = /^slack-([A-Z0-9]+)-(\d+\.\d+)$/.exec(id);
  if (!parts) return undefined;
  const [, channel = '', ts = ''] = parts;
  return { channel, ts };
}

// Runs `run` over `items`, at most `limit` at a time.
async function eachLimited<T>(items: readonly T[], limit: number, run: (item: T) => Promise<void>) {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const item = items[next] as T;
      next += 1;
      await run(item);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

// Display names by user id: the display name, else the real name, else the handle. The first
// MAX_USER_LOOKUPS ids are looked up, LOOKUP_CONCURRENCY at a time; one that fails or is refused
// leaves its id without a name and does not hold up the others.
export async function resolveSlackUserNames(
  ids: Iterable<string>,
  session: SignedInSession<SlackTokenRecord>,
): Promise<Map<string, string>> {
  const { userId } = await session.record();
  const names = new Map<string, string>();
  const others: string[] = [];
  for (const id of new Set(ids)) {
    if (id === userId) names.set(id, 'you');
    else if (others.length < MAX_USER_LOOKUPS) others.push(id);
  }
  await eachLimited(others, LOOKUP_CONCURRENCY, async (id) => {
    try {
      // Slack ids are capital letters and digits, so the id goes into the query as it is.
      const answer = await session.call((record) => ({
        url: `${methodUrl('users.info')}?user=${id}`,
        token: record.accessToken,
        maxBytes: MAX_BYTES.usersInfo,
      }));
      const user = recordAt(answer.body, 'user');
      if (!isOk(answer) || !user) return;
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
  return names;
}

// One search match, its text in Slack's markup with the people it names labelled, and its
// author named: the cards read the text plain, the panel reads it again for its formatting.
// Without its ts, its channel or its link there is no id or nothing the store would keep. `people` names who a
// direct message or group conversation is with.
export function slackMention(
  match: unknown,
  text: string,
  author: string,
  now: Date,
  people?: { conversations: SlackConversations; names: ReadonlyMap<string, string> },
): Delivered<SlackReplyTarget> {
  const ts = textAt(match, 'ts');
  if (ts === undefined) return refuseItem('Slack returned a message without a timestamp');
  const createdAt = slackTsToIso(ts);
  if (createdAt === undefined) {
    return refuseItem('Slack returned a message with an unreadable timestamp', ts);
  }
  const permalink = filledTextAt(match, 'permalink');
  if (permalink === undefined) return refuseItem('Slack returned a message without a link', ts);
  const channel = recordAt(match, 'channel');
  const channelId = filledTextAt(channel, 'id') ?? parseSlackPermalink(permalink)?.channel;
  if (channelId === undefined || !/^[A-Z0-9]+$/.test(channelId)) {
    return refuseItem('Slack returned a message without its channel', ts);
  }
  const mention: Mention = {
    id: slackMentionId(channelId, ts),
    connectorId: slackManifest.id,
    source: slackManifest.id,
    author,
    contextTitle: slackConversationTitle(channel, channelId, people),
    snippet: slackPlainText(text),
    fullContext: text,
    url: permalink,
    urgencyBucket: 'today',
    status: 'new',
    createdAt,
    updatedAt: now.toISOString(),
  };
  const threadTs = slackThreadOfPermalink(permalink);
  if (threadTs !== undefined) mention.threadId = threadTs;
  return { mention, replyTarget: { channel: channelId, threadTs: threadTs ?? ts } };
}

interface SearchPage {
  matches: unknown[];
  next: number | undefined;
  // How many matches the search holds in all, when the answer says.
  total: number | undefined;
}

async function searchPage(
  session: SignedInSession<SlackTokenRecord>,
  page: number,
): Promise<SearchPage> {
  const { userId } = await session.record();
  const query = new URLSearchParams([
    ['query', `<@${userId}>`],
    ['sort', 'timestamp'],
    ['count', String(SEARCH_PAGE_SIZE)],
    ['page', String(page)],
  ]);
  const answer = await session.call((record) => ({
    url: `${methodUrl('search.messages')}?${query.toString()}`,
    token: record.accessToken,
    maxBytes: MAX_BYTES.search,
  }));
  const messages = recordAt(answer.body, 'messages');
  if (!isOk(answer) || !messages) throw slackRefusal(answer, 'Slack search failed');
  const matches = Array.isArray(messages.matches) ? messages.matches : [];
  // Slack sends the older `paging` and the newer `pagination`; either says how many pages.
  const paging = recordAt(messages, 'paging');
  const pagination = recordAt(messages, 'pagination');
  const pages = paging?.pages ?? pagination?.page_count;
  const more = typeof pages === 'number' && page < pages && matches.length > 0;
  const total = messages.total ?? paging?.total ?? pagination?.total_count;
  return {
    matches,
    next: more ? page + 1 : undefined,
    total: typeof total === 'number' ? total : undefined,
  };
}

// People mentioned without a name first: a labelled mention already reads as its label.
function mentionedUserIds(texts: readonly string[]): string[] {
  const mentions = texts.flatMap(slackUserMentions);
  return [...mentions.filter((m) => !m.labelled), ...mentions.filter((m) => m.labelled)].map(
    (m) => m.id,
  );
}

// Channel names by id, from the conversations of the matches themselves, for references to them
// in other messages; Slack gives no other name without a scope the app does not ask for.
function channelNames(matches: readonly unknown[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const match of matches) {
    const channel = recordAt(match, 'channel');
    const id = filledTextAt(channel, 'id');
    const name = filledTextAt(channel, 'name');
    const direct = channel?.is_im === true || channel?.is_mpim === true;
    if (id && name && !direct && !name.startsWith('mpdm-')) names.set(id, name);
  }
  return names;
}

export async function fetchSlackMentions(
  session: SignedInSession<SlackTokenRecord>,
): Promise<Fetched<SlackReplyTarget>> {
  let total: number | undefined;
  const { items: matches, truncated } = await pageThrough({
    first: 1,
    fetch: (page: number) => searchPage(session, page),
    items: (page) => {
      total ??= page.total;
      return page.matches;
    },
    next: (page) => page.next,
    bounds: SEARCH_BOUNDS,
  });
  if (truncated) console.warn(`Slack: only the newest ${matches.length} mentions were read`);
  const cut = truncated ? listCut(matches.length, total) : undefined;
  const texts = matches.map(slackMessageText);
  const authors = matches.map((match) => filledTextAt(match, 'user'));
  const conversations = await readSlackConversations(matches, session);
  // Authors first: a name in the list matters more than one inside a message.
  const names = await resolveSlackUserNames(
    [
      ...authors.filter((id): id is string => id !== undefined),
      ...conversationPeople(conversations),
      ...mentionedUserIds(texts.filter((t): t is string => t !== undefined)),
    ],
    session,
  );
  const channels = channelNames(matches);
  const now = new Date();
  const items = withThreadStarters(
    matches.map((match, index) => {
      const text = texts[index];
      if (text === undefined) {
        return refuseItem('Slack returned a message without text', textAt(match, 'ts'));
      }
      const user = authors[index];
      // Only a missing author falls back: an empty handle is what Slack sent.
      const author =
        (user === undefined ? undefined : names.get(user)) ??
        textAt(match, 'username') ??
        textAt(match, 'user') ??
        'Slack user';
      return slackMention(match, labelSlackText(text, { users: names, channels }), author, now, {
        conversations,
        names,
      });
    }),
  );
  return { items, partsFailed: [], ...(cut === undefined ? {} : { cut }) };
}

// A thread's first message carries no thread in its permalink: it is the thread. When a reply
// read in the same sync names it as its thread, the first message joins that thread too, so the
// two are grouped together.
function withThreadStarters(items: Delivered<SlackReplyTarget>[]): Delivered<SlackReplyTarget>[] {
  const threads = new Set<string>();
  for (const item of items) {
    if ('mention' in item && item.mention.threadId !== undefined && item.replyTarget) {
      threads.add(`${item.replyTarget.channel} ${item.mention.threadId}`);
    }
  }
  for (const item of items) {
    if (!('mention' in item) || item.mention.threadId !== undefined || !item.replyTarget) continue;
    const { channel, threadTs } = item.replyTarget;
    if (threads.has(`${channel} ${threadTs}`)) item.mention.threadId = threadTs;
  }
  return items;
}
