// Jira issues and Confluence search results as mentions, each with its site and reply target.
import type { Mention } from '../store/types';
import { adfToText } from './jiraAdf';
import { jiraManifest } from './jiraToken';
import { decodeEntities } from './jiraText';
import { isDueDate, urgencyFromDueDate } from './jiraUrgency';
import { filledTextAt, isRecord, recordAt, textAt } from './json';
import { isoInstant } from './time';
import { refuseItem, type Delivered } from './types';

// Where an item lives: the site's cloud id (part of the mention's id, as sites number their items
// independently), its address for links, and the label its cards carry when the account reaches
// more than one site.
export interface SiteContext {
  cloudId: string;
  url?: string;
  label?: string;
}

// A Jira issue gets a comment; a Confluence page a footer comment; a comment a reply under it. A
// target read from an id written before ids named their site has no cloud id: it is the sign-in's.
export type JiraReplyTarget = { cloudId?: string } & (
  | { kind: 'issue'; issueId: string }
  | { kind: 'page'; pageId: string }
  | { kind: 'comment'; pageId: string; commentId: string }
);

export const ID_PREFIX = 'jira-';

// Confluence marks the words that matched the search inside an excerpt.
const HIGHLIGHT = /@@@(?:end)?hl@@@/g;

export function removeHighlights(text: string): string {
  return text.replace(HIGHLIGHT, '');
}

// A search text (excerpt, result title) as a person reads it: the service escapes it as HTML.
export function searchText(text: string): string {
  return decodeEntities(removeHighlights(text));
}

// Both products send ids as texts; a number is taken as the same id.
function idAt(value: unknown, key: string): string | undefined {
  if (!isRecord(value)) return undefined;
  const id = value[key];
  if (typeof id === 'number' && Number.isSafeInteger(id)) return String(id);
  return typeof id === 'string' && id !== '' ? id : undefined;
}

const withoutTrailingSlash = (url: string) => url.replace(/\/+$/, '');

// "Northwind › NW-142: Sync stalls": the site first, so a long title's cut keeps it.
function titled(site: SiteContext, title: string): string {
  return site.label === undefined ? title : `${site.label} › ${title}`;
}

interface JiraItem {
  target: JiraReplyTarget | undefined;
  // How the log names an item it skipped.
  name: string;
  author: string;
  title: string;
  snippet: string;
  url: string;
  createdAt: string | undefined;
  dueDate?: string;
}

// Without an id there is nothing to store the item under, nor anything to reply to; without a
// creation time the store would refuse it, and no other time stands in for it. The bucket is
// judged at `now`, so each sync moves an issue to "overdue" once its day has passed.
function delivered(item: JiraItem, now: Date): Delivered<JiraReplyTarget> {
  const { target, createdAt, dueDate } = item;
  if (target === undefined) {
    return refuseItem('Jira & Confluence returned an item without an id', item.name);
  }
  if (createdAt === undefined) {
    return refuseItem('Jira & Confluence returned an item without a creation time', item.name);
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

// "jira-<cloud id>-issue-10042", "jira-<cloud id>-page-98305",
// "jira-<cloud id>-comment-98305-98401".
export function mentionId(target: JiraReplyTarget): string {
  const site = target.cloudId === undefined ? '' : `${target.cloudId}-`;
  switch (target.kind) {
    case 'issue':
      return `${ID_PREFIX}${site}issue-${target.issueId}`;
    case 'page':
      return `${ID_PREFIX}${site}page-${target.pageId}`;
    case 'comment':
      return `${ID_PREFIX}${site}comment-${target.pageId}-${target.commentId}`;
  }
}

// The target read back from a stored mention's id. Cloud ids are UUIDs, which hold none of the
// kind words, so the first "-issue-", "-page-" or "-comment-" ends the site.
export function replyTargetOf(mentionIdText: string): JiraReplyTarget | undefined {
  const id = mentionIdText.startsWith(ID_PREFIX)
    ? mentionIdText.slice(ID_PREFIX.length)
    : mentionIdText;
  const parts = /^(?:([0-9A-Za-z][0-9A-Za-z-]*?)-)?(issue|page|comment)-(.+)$/.exec(id);
  if (!parts?.[2] || !parts[3]) return undefined;
  const site = parts[1] === undefined ? {} : { cloudId: parts[1] };
  const rest = parts[3];
  if (parts[2] === 'issue') return { ...site, kind: 'issue', issueId: rest };
  if (parts[2] === 'page') return { ...site, kind: 'page', pageId: rest };
  // Confluence ids are numbers, so the first hyphen ends the page id.
  const comment = /^([^-]+)-(.+)$/.exec(rest);
  if (comment?.[1] && comment[2]) {
    return { ...site, kind: 'comment', pageId: comment[1], commentId: comment[2] };
  }
  return undefined;
}

// One issue of a Jira search page on `site`.
export function jiraIssueMention(
  issue: unknown,
  site: SiteContext,
  now: Date,
): Delivered<JiraReplyTarget> {
  const fields = recordAt(issue, 'fields');
  const key = filledTextAt(issue, 'key');
  const summary = textAt(fields, 'summary') ?? '';
  const id = idAt(issue, 'id');
  const dueDate = textAt(fields, 'duedate');
  return delivered(
    {
      target: id === undefined ? undefined : { cloudId: site.cloudId, kind: 'issue', issueId: id },
      name: `${site.label ?? site.cloudId} ${key ?? id ?? 'issue'}`,
      author: filledTextAt(recordAt(fields, 'reporter'), 'displayName') ?? 'Unknown reporter',
      title: titled(site, key === undefined ? summary : `${key}: ${summary}`),
      snippet: adfToText(fields?.description) || summary,
      url:
        site.url !== undefined && key !== undefined
          ? `${withoutTrailingSlash(site.url)}/browse/${encodeURIComponent(key)}`
          : '',
      createdAt: isoInstant(fields?.created),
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
  site: SiteContext,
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
  // The content's own title is plain text; the search's is escaped and highlighted.
  const ownTitle = textAt(content, 'title') ?? searchText(textAt(result, 'title') ?? '');
  const title = type === 'page' ? ownTitle : `Comment on ${textAt(container, 'title') ?? ownTitle}`;
  const excerpt = searchText(textAt(result, 'excerpt') ?? '').trim();
  const webui = filledTextAt(recordAt(content, '_links'), 'webui') ?? filledTextAt(result, 'url');
  const history = recordAt(content, 'history');
  const contentId = idAt(content, 'id');
  const pageId = idAt(container, 'id');
  const cloudId = site.cloudId;
  const target: JiraReplyTarget | undefined =
    contentId === undefined
      ? undefined
      : type === 'page'
        ? { cloudId, kind: 'page', pageId: contentId }
        : pageId === undefined
          ? undefined
          : { cloudId, kind: 'comment', pageId, commentId: contentId };
  return delivered(
    {
      target,
      name: `${site.label ?? site.cloudId} ${type} ${contentId ?? ''}`.trim(),
      author: filledTextAt(recordAt(history, 'createdBy'), 'displayName') ?? 'Unknown author',
      title: titled(site, title),
      snippet: excerpt || title,
      url: base !== undefined && webui !== undefined ? `${withoutTrailingSlash(base)}${webui}` : '',
      createdAt:
        isoInstant(history?.createdDate) ??
        isoInstant(isRecord(result) ? result.lastModified : undefined),
    },
    now,
  );
}
