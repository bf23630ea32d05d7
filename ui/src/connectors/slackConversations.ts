// Slack conversations titled by their people: a direct message by the other person's name, a
// group conversation by its members' ("Dana, Tomek and you"), a channel by its #name.
import type { SignedInSession } from './http';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { isOk, MAX_BYTES, methodUrl, type SlackTokenRecord } from './slackApi';

// Group conversations whose members are looked up per sync, and how many at once. Each is one
// conversations.members call (Tier 4); a mention in a group beyond these is titled by the handles
// in the group's name instead.
export const MAX_GROUP_LOOKUPS = 20;
const GROUP_CONCURRENCY = 4;
// A group conversation holds at most nine people, so one page of members is all of them.
const MEMBERS_PAGE = 100;

const USER_ID = /^[UW][A-Z0-9]+$/;

// Who the conversations of one sync's matches are with: the signed-in user, the other person of
// each direct message and the members of each group conversation, by channel id.
export interface SlackConversations {
  you: string;
  peers: ReadonlyMap<string, string>;
  members: ReadonlyMap<string, readonly string[]>;
}

type Kind = 'im' | 'mpim' | 'channel';

// Slack marks a match's conversation with is_im / is_mpim; where a flag is missing, a direct
// message's id starts with D and a group conversation's name with "mpdm-".
function kindOf(channel: unknown, channelId: string): Kind {
  const flags = isRecord(channel) ? channel : {};
  if (flags.is_im === true) return 'im';
  if (flags.is_mpim === true) return 'mpim';
  if (flags.is_mpim === undefined && textAt(channel, 'name')?.startsWith('mpdm-')) return 'mpim';
  if (flags.is_im === undefined && channelId.startsWith('D')) return 'im';
  return 'channel';
}

function userIds(value: unknown): string[] | undefined {
  if (!Array.isArray(value)) return undefined;
  return value.filter((id): id is string => typeof id === 'string' && USER_ID.test(id));
}

// The other person of a direct message: the channel's `user`, else its name (which Slack's search
// gives as that person's id), else the author when the author is not the signed-in user.
function peerOf(channel: unknown, match: unknown, you: string): string | undefined {
  const named = [filledTextAt(channel, 'user'), filledTextAt(channel, 'name')].find(
    (id) => id !== undefined && USER_ID.test(id),
  );
  if (named !== undefined) return named;
  const author = filledTextAt(match, 'user');
  return author !== undefined && author !== you && USER_ID.test(author) ? author : undefined;
}

// Runs `run` over `items`, at most `limit` at a time, until `run` answers false.
async function eachWhile<T>(
  items: readonly T[],
  limit: number,
  run: (item: T) => Promise<boolean>,
) {
  let next = 0;
  let going = true;
  const worker = async () => {
    while (going && next < items.length) {
      const item = items[next] as T;
      next += 1;
      if (!(await run(item))) going = false;
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, worker));
}

// The people of each conversation the matches sit in. A group conversation's members come with
// the match when Slack sends them, else from conversations.members, once per conversation per
// sync. A token granted without mpim:read (a connection made before Pellora asked for it) is
// refused with missing_scope: the first refusal ends the lookups, and those groups are titled by
// their handles.
export async function readSlackConversations(
  matches: readonly unknown[],
  session: SignedInSession<SlackTokenRecord>,
): Promise<SlackConversations> {
  const { userId: you } = await session.record();
  const peers = new Map<string, string>();
  const members = new Map<string, string[]>();
  const groups = new Set<string>();
  for (const match of matches) {
    const channel = recordAt(match, 'channel');
    const id = filledTextAt(channel, 'id');
    if (id === undefined) continue;
    const kind = kindOf(channel, id);
    if (kind === 'im' && !peers.has(id)) {
      const peer = peerOf(channel, match, you);
      if (peer !== undefined) peers.set(id, peer);
    } else if (kind === 'mpim' && !members.has(id)) {
      const carried = userIds(channel?.members);
      if (carried) members.set(id, carried);
      else groups.add(id);
    }
  }
  await eachWhile([...groups].slice(0, MAX_GROUP_LOOKUPS), GROUP_CONCURRENCY, async (id) => {
    try {
      // Channel ids are capital letters and digits, so the id goes into the query as it is.
      const answer = await session.call((record) => ({
        url: `${methodUrl('conversations.members')}?channel=${id}&limit=${MEMBERS_PAGE}`,
        token: record.accessToken,
        maxBytes: MAX_BYTES.conversationsMembers,
      }));
      const found =
        isOk(answer) && isRecord(answer.body) ? userIds(answer.body.members) : undefined;
      if (found) members.set(id, found);
      if (textAt(answer.body, 'error') === 'missing_scope') {
        console.warn('Slack: the sign-in lacks mpim:read; group conversations show their handles');
        return false;
      }
    } catch (error) {
      console.error(`Failed to read the members of Slack conversation ${id}:`, error);
    }
    return true;
  });
  return { you, peers, members };
}

// The ids whose names the titles need: direct messages' other people and groups' members.
export function conversationPeople(conversations: SlackConversations): string[] {
  const ids = [...conversations.peers.values(), ...[...conversations.members.values()].flat()];
  return ids.filter((id) => id !== conversations.you);
}

function joinedWithAnd(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

// People named in a title: up to four by name ("Ana, Bo, Cy and you"); past that, three and a
// count ("Ana, Bo, Cy and 2 others"), which also holds those whose names are not known. Never a
// count of one: that one is named, or counted with the unnamed.
export function peopleTitle(named: readonly string[], unnamed = 0): string {
  const total = named.length + unnamed;
  let title: string;
  if (unnamed === 0 && named.length <= 4) {
    title = joinedWithAnd(named);
  } else {
    const shown = named.slice(0, 3);
    const rest = total - shown.length;
    title =
      shown.length === 0
        ? `${rest} people`
        : `${shown.join(', ')} and ${rest} ${rest === 1 ? 'other' : 'others'}`;
  }
  // "you" leads only when no one else is named; handles keep their own case.
  return title.startsWith('you') ? `Y${title.slice(1)}` : title;
}

// A group conversation's name is "mpdm-" and its members' handles joined by "--", then "-1".
function handlesOf(name: string | undefined): string[] {
  const inner = /^mpdm-(.+)-\d+$/.exec(name ?? '')?.[1];
  return inner ? inner.split('--').filter((handle) => handle !== '') : [];
}

// The title of the conversation a match sits in. Without `people` (or a name for someone), a
// direct message is "Direct message" and a group is titled by the handles in its name: never an
// id or a "mpdm-" name. A channel without a name keeps its id, as Slack gives nothing else.
export function slackConversationTitle(
  channel: unknown,
  channelId: string,
  people?: { conversations: SlackConversations; names: ReadonlyMap<string, string> },
): string {
  const kind = kindOf(channel, channelId);
  if (kind === 'channel') {
    const name = filledTextAt(channel, 'name');
    return name ? `#${name}` : channelId;
  }
  const you = people?.conversations.you;
  const nameOf = (id: string) => (id === you ? 'you' : people?.names.get(id));
  if (kind === 'im') {
    const peer = people?.conversations.peers.get(channelId) ?? peerOf(channel, undefined, '');
    const name = peer === undefined ? undefined : nameOf(peer);
    return name ? peopleTitle([name]) : 'Direct message';
  }
  const members =
    people?.conversations.members.get(channelId) ??
    (isRecord(channel) ? userIds(channel.members) : undefined);
  if (members === undefined || members.length === 0) {
    const handles = handlesOf(textAt(channel, 'name'));
    return handles.length > 0 ? peopleTitle(handles) : 'Group conversation';
  }
  const others = members.filter((id) => id !== you);
  const named = others.map(nameOf).filter((name): name is string => name !== undefined);
  return peopleTitle([...named, 'you'], others.length - named.length);
}
