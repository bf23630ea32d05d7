// Outlook's mail: the unread inbox read page by page through Graph, each message through one
// checked mapper, and replies sent through Graph.
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import { pageThrough, signedInSession, type HttpAnswer, type SignedInSession } from './http';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { ANSWER_BYTES, outlookManifest, type OutlookTokenRecord } from './outlookManifest';
import { graphRefusal, succeeded } from './outlookGraph';
import { outlookTokens } from './outlookTokens';
import { isoInstant } from './time';
import { listCut, refuseItem, type Delivered, type Fetched } from './types';

const ID_PREFIX = 'outlook-';

// Graph ids hold "/", "+" and "=": a reply puts the whole id into one path segment.
export interface OutlookReplyTarget {
  messageId: string;
}

// Newest first, 50 to a page, at most 10 pages: the 500 newest unread messages in at most 10
// calls a sync. A poll every five minutes then makes at most 120 calls an hour, far below the
// 10 000 in ten minutes Graph allows an app per mailbox, and 10 pages of about 100 KiB take
// seconds, not minutes. Past 500 unread mails the oldest are left out: nobody triages those here.
export const MAIL_PAGE_SIZE = 50;
export const MAIL_BOUNDS = { maxPages: 10, maxItems: 500 };

// Graph refuses a list whose $orderby properties do not come first in its $filter
// ("InefficientFilter"), so the receive time opens the filter with a bound that holds for all mail.
export function mailListUrl(): string {
  const query = new URLSearchParams([
    ['$filter', 'receivedDateTime ge 1900-01-01T00:00:00Z and isRead eq false'],
    ['$orderby', 'receivedDateTime desc'],
    ['$top', String(MAIL_PAGE_SIZE)],
    ['$select', 'id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId'],
  ]);
  return `${outlookManifest.config().graphBaseUrl}/me/mailFolders/inbox/messages?${query.toString()}`;
}

// One unread message. The Graph id is the mention's id and the receive time its time; without
// either the message is refused, never given a time of our own.
export function outlookMention(message: unknown, now: Date): Delivered<OutlookReplyTarget> {
  const id = filledTextAt(message, 'id');
  if (id === undefined) return refuseItem('Microsoft Graph returned a message without an id');
  const createdAt = isoInstant(textAt(message, 'receivedDateTime'));
  if (createdAt === undefined) {
    return refuseItem('Microsoft Graph returned a message without a readable receive time', id);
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
    createdAt,
    updatedAt: now.toISOString(),
  };
  const threadId = filledTextAt(message, 'conversationId');
  if (threadId !== undefined) mention.threadId = threadId;
  return { mention, replyTarget: { messageId: id } };
}

interface MailPage {
  messages: unknown[];
  next: string | undefined;
  // Graph's count of the whole list, sent when asked for or when it chooses to.
  count: unknown;
}

// Graph's next link is followed as it is sent, but only on Graph's own address: the access token
// goes nowhere else.
function nextLink(body: unknown): string | undefined {
  const next = filledTextAt(body, '@odata.nextLink');
  if (next === undefined) return undefined;
  const graph = new URL(outlookManifest.config().graphBaseUrl);
  let url: URL;
  try {
    url = new URL(next);
  } catch {
    url = new URL('about:blank');
  }
  if (url.origin !== graph.origin || !url.pathname.startsWith(`${graph.pathname}/`)) {
    throw new ConnectorError(
      'bad_answer',
      'Microsoft Graph sent a next page outside Microsoft Graph',
      next,
    );
  }
  return next;
}

async function mailPage(
  session: SignedInSession<OutlookTokenRecord>,
  url: string,
): Promise<MailPage> {
  const answer: HttpAnswer = await session.call((record) => ({
    url,
    token: record.accessToken,
    maxBytes: ANSWER_BYTES.mailPage,
  }));
  if (!succeeded(answer)) throw graphRefusal(answer, 'Outlook could not read your mail');
  const body = isRecord(answer.body) ? answer.body : undefined;
  const messages = body?.value;
  if (!Array.isArray(messages)) {
    throw new ConnectorError('bad_answer', 'Microsoft Graph answered without the mail list');
  }
  return { messages, next: nextLink(body), count: body?.['@odata.count'] };
}

export async function fetchUnreadMail(): Promise<Fetched<OutlookReplyTarget>> {
  const stored = await outlookTokens.read();
  if (!stored) return { items: [], partsFailed: [], signedOut: true };
  // The record just read is the session's: no second read of the credential store.
  const session = signedInSession(outlookManifest, {
    ...outlookTokens,
    signedIn: () => Promise.resolve(stored),
  });
  let count: unknown;
  const { items, truncated } = await pageThrough({
    first: mailListUrl(),
    fetch: (url: string) => mailPage(session, url),
    items: (page: MailPage) => {
      count ??= page.count;
      return page.messages;
    },
    next: (page: MailPage) => page.next,
    bounds: MAIL_BOUNDS,
  });
  if (truncated) {
    console.warn(`Outlook: more unread mail than ${MAIL_BOUNDS.maxItems}; the oldest left out`);
  }
  const now = new Date();
  return {
    items: items.map((message) => outlookMention(message, now)),
    partsFailed: [],
    ...(truncated ? { cut: listCut(items.length, count) } : {}),
  };
}

// The stored mention's id is the Graph id behind the connector's prefix.
export function outlookReplyTarget(mention: Mention): OutlookReplyTarget {
  const id = mention.id;
  return { messageId: id.startsWith(ID_PREFIX) ? id.slice(ID_PREFIX.length) : id };
}

// Graph accepts a reply with 202 and no body; any other status is a failure, whatever its body,
// so that the user's text is kept for another try.
export async function sendMailReply(mention: Mention, text: string): Promise<void> {
  const session = signedInSession(outlookManifest, outlookTokens);
  const { messageId } = outlookReplyTarget(mention);
  const url = `${outlookManifest.config().graphBaseUrl}/me/messages/${encodeURIComponent(messageId)}/reply`;
  const answer = await session.call((record) => ({
    method: 'POST',
    url,
    token: record.accessToken,
    json: { comment: text },
    maxBytes: ANSWER_BYTES.reply,
  }));
  if (!succeeded(answer)) throw graphRefusal(answer, 'Failed to send Outlook reply');
}
