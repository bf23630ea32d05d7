// Jira issues and Confluence search results as Jira & Confluence mentions, each with its reply target.
import type { Mention } from '../store/types';
import { adfToText } from './jiraAdf';
import { jiraManifest } from './jiraToken';
import { isDueDate, urgencyFromDueDate } from './jiraUrgency';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { refuseItem, type Delivered } from './types';

// A Jira issue gets a comment; a Confluence page a footer comment; a comment a reply under it.
export type JiraReplyTarget =
  | { kind: 'issue'; issueId: string }
  | { kind: 'page'; pageId: string }
  | { kind: 'comment'; pageId: string; commentId: string };

// The two products number their items independently, so the kind is part of the mention's id.
export const ID_PREFIX = 'jira-';

const ISO_TIME = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)(Z|[+-]\d{2}:?\d{2})$/;
// Confluence marks the words that matched the search inside an excerpt.
const HIGHLIGHT = /@@@(?:end)?hl@@@/g;

// Jira writes "2024-05-01T09:00:00.000+0000", an offset without a colon, which not every date
// parser reads. Stored times are ordered as text, so each becomes UTC with milliseconds; anything
// that is not a time with a zone gives undefined.
export function toIsoUtc(text: string | undefined): string | undefined {
  const match = text === undefined ? null : ISO_TIME.exec(text);
  if (!match) return undefined;
  const zone = match[2] === 'Z' ? 'Z' : `${match[2]?.slice(0, 3)}:${match[2]?.slice(-2)}`;
  const at = Date.parse(`${match[1]}${zone}`);
  return Number.isNaN(at) ? undefined : new Date(at).toISOString();
}

export function removeHighlights(text: string): string {
  return text.replace(HIGHLIGHT, '');
}

// Both products send ids as texts; a number is taken as the same id.
function idAt(value: unknown, key: string): string | undefined {
  if (!isRecord(value)) return undefined;
  const id = value[key];
  if (typeof id === 'number' && Number.isSafeInteger(id)) return String(id);
  return typeof id === 'string' && id !== '' ? id : undefined;
}

const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, '');

interface JiraItem {
  target: JiraReplyTarget | undefined;
  author: string;
  title: string;
  snippet: string;
  url: string;
  createdAt: string | undefined;
  dueDate?: string;
}

// Without an id there is nothing to store the item under, nor anything to reply to; without a
// creation time the store would refuse it. The bucket is judged at `now`, so each sync moves an
// issue to "overdue" once its day has passed.
function delivered(item: JiraItem, now: Date): Delivered<JiraReplyTarget> {
  const { target, createdAt, dueDate } = item;
  if (target === undefined) return refuseItem('Jira & Confluence returned an item without an id');
  if (createdAt === undefined) {
    return refuseItem('Jira & Confluence returned an item without a creation time');
  }
  const mention: Mention = {
    id: mentionId(target),
    connectorId: jiraManifest.id,
    source: jiraManifest.id,
    author: item.author,
    contextTitle: item.title,
    snippet: item.snippet,
    fullContext: item.snippet,
    url: item.url,
    urgencyBucket: urgencyFromDueDate(dueDate, now),
    status: 'new',
    createdAt,
    updatedAt: now.toISOString(),
  };
  if (dueDate !== undefined) mention.dueDate = dueDate;
  return { mention, replyTarget: target };
}

function mentionId(target: JiraReplyTarget): string {
  switch (target.kind) {
    case 'issue':
      return `${ID_PREFIX}issue-${target.issueId}`;
    case 'page':
      return `${ID_PREFIX}page-${target.pageId}`;
    case 'comment':
      return `${ID_PREFIX}comment-${target.pageId}-${target.commentId}`;
  }
}

// The target read back from a stored mention's id.
export function replyTargetOf(mentionIdText: string): JiraReplyTarget | undefined {
  const id = mentionIdText.startsWith(ID_PREFIX)
    ? mentionIdText.slice(ID_PREFIX.length)
    : mentionIdText;
  const issue = /^issue-(.+)$/.exec(id);
  if (issue?.[1]) return { kind: 'issue', issueId: issue[1] };
  const page = /^page-(.+)$/.exec(id);
  if (page?.[1]) return { kind: 'page', pageId: page[1] };
  // Confluence ids are numbers, so the first hyphen ends the page id.
  const comment = /^comment-([^-]+)-(.+)$/.exec(id);
  if (comment?.[1] && comment[2]) {
    return { kind: 'comment', pageId: comment[1], commentId: comment[2] };
  }
  return undefined;
}

// `siteUrl` is the site chosen at sign-in; without it an issue has no link to open.
export function jiraIssueMention(
  issue: unknown,
  siteUrl: string | undefined,
  now: Date,
): Delivered<JiraReplyTarget> {
  const fields = recordAt(issue, 'fields');
  const key = filledTextAt(issue, 'key');
  const summary = textAt(fields, 'summary') ?? '';
  const id = idAt(issue, 'id');
  const dueDate = textAt(fields, 'duedate');
  return delivered(
    {
      target: id === undefined ? undefined : { kind: 'issue', issueId: id },
      author: filledTextAt(recordAt(fields, 'reporter'), 'displayName') ?? 'Unknown reporter',
      title: key === undefined ? summary : `${key}: ${summary}`,
      snippet: adfToText(fields?.description) || summary,
      url:
        siteUrl !== undefined && key !== undefined
          ? `${withoutTrailingSlash(siteUrl)}/browse/${encodeURIComponent(key)}`
          : '',
      createdAt: toIsoUtc(textAt(fields, 'created')),
      ...(dueDate !== undefined && isDueDate(dueDate) ? { dueDate } : {}),
    },
    now,
  );
}

// `base` is the search reply's web address of the wiki ("https://acme.atlassian.net/wiki"). Only
// pages and comments on pages are taken: those are what a reply can be posted under. Anything else
// the search finds (blog posts, attachments) gives undefined.
export function confluenceMention(
  result: unknown,
  base: string | undefined,
  now: Date,
): Delivered<JiraReplyTarget> | undefined {
  const content = recordAt(result, 'content');
  const type = textAt(content, 'type');
  const container = recordAt(content, 'container');
  if (type !== 'page' && type !== 'comment') return undefined;
  if (
    type === 'comment' &&
    container !== undefined &&
    (textAt(container, 'type') ?? 'page') !== 'page'
  ) {
    return undefined;
  }
  const ownTitle = textAt(content, 'title') ?? removeHighlights(textAt(result, 'title') ?? '');
  const title = type === 'page' ? ownTitle : `Comment on ${textAt(container, 'title') ?? ownTitle}`;
  const excerpt = removeHighlights(textAt(result, 'excerpt') ?? '').trim();
  const webui = filledTextAt(recordAt(content, '_links'), 'webui') ?? filledTextAt(result, 'url');
  const history = recordAt(content, 'history');
  const contentId = idAt(content, 'id');
  const pageId = idAt(container, 'id');
  const target: JiraReplyTarget | undefined =
    contentId === undefined
      ? undefined
      : type === 'page'
        ? { kind: 'page', pageId: contentId }
        : pageId === undefined
          ? undefined
          : { kind: 'comment', pageId, commentId: contentId };
  return delivered(
    {
      target,
      author: filledTextAt(recordAt(history, 'createdBy'), 'displayName') ?? 'Unknown author',
      title,
      snippet: excerpt || title,
      url: base !== undefined && webui !== undefined ? `${withoutTrailingSlash(base)}${webui}` : '',
      createdAt:
        toIsoUtc(textAt(history, 'createdDate')) ?? toIsoUtc(textAt(result, 'lastModified')),
    },
    now,
  );
}
