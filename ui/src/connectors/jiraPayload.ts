// Jira issues and Confluence search results as the payloads of Jira & Confluence RawMentions.
import { adfToText } from './jiraAdf';
import { isDueDate } from './jiraUrgency';
import { filledTextAt, isRecord, recordAt, textAt } from './json';

export type JiraPayload = {
  // "issue-<id>", "page-<id>" or "comment-<page id>-<comment id>": the two products number their
  // items independently, and a reply needs to know which kind it answers.
  id?: string;
  author: string;
  title: string;
  snippet: string;
  url: string;
  // ISO 8601 UTC with milliseconds.
  createdAt?: string;
  // A Jira issue's due day, "YYYY-MM-DD".
  dueDate?: string;
};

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

// `siteUrl` is the site chosen at sign-in; without it an issue has no link to open.
export function jiraIssuePayload(issue: unknown, siteUrl: string | undefined): JiraPayload {
  const fields = recordAt(issue, 'fields');
  const key = filledTextAt(issue, 'key');
  const summary = textAt(fields, 'summary') ?? '';
  const payload: JiraPayload = {
    author: filledTextAt(recordAt(fields, 'reporter'), 'displayName') ?? 'Unknown reporter',
    title: key === undefined ? summary : `${key}: ${summary}`,
    snippet: adfToText(fields?.description) || summary,
    url:
      siteUrl !== undefined && key !== undefined
        ? `${withoutTrailingSlash(siteUrl)}/browse/${encodeURIComponent(key)}`
        : '',
  };
  const id = idAt(issue, 'id');
  if (id !== undefined) payload.id = `issue-${id}`;
  const createdAt = toIsoUtc(textAt(fields, 'created'));
  if (createdAt !== undefined) payload.createdAt = createdAt;
  const dueDate = textAt(fields, 'duedate');
  if (dueDate !== undefined && isDueDate(dueDate)) payload.dueDate = dueDate;
  return payload;
}

// `base` is the search reply's web address of the wiki ("https://acme.atlassian.net/wiki"). Only
// pages and comments on pages are taken: those are what a reply can be posted under. Anything else
// the search finds (blog posts, attachments) gives undefined.
export function confluencePayload(
  result: unknown,
  base: string | undefined,
): JiraPayload | undefined {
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
  const payload: JiraPayload = {
    author: filledTextAt(recordAt(history, 'createdBy'), 'displayName') ?? 'Unknown author',
    title,
    snippet: excerpt || title,
    url: base !== undefined && webui !== undefined ? `${withoutTrailingSlash(base)}${webui}` : '',
  };
  const contentId = idAt(content, 'id');
  const pageId = idAt(container, 'id');
  if (type === 'page' && contentId !== undefined) payload.id = `page-${contentId}`;
  if (type === 'comment' && contentId !== undefined && pageId !== undefined) {
    payload.id = `comment-${pageId}-${contentId}`;
  }
  const createdAt =
    toIsoUtc(textAt(history, 'createdDate')) ?? toIsoUtc(textAt(result, 'lastModified'));
  if (createdAt !== undefined) payload.createdAt = createdAt;
  return payload;
}
