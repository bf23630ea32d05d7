// Replies to Jira & Confluence mentions: a comment on the Jira issue, a comment on the Confluence page.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { jiraConfig } from './config';
import { filledTextAt, isRecord, recordAt } from './json';
import { ensureFreshJiraToken, readJiraToken, type JiraTokenRecord } from './jiraToken';

const ID_PREFIX = 'jira-';

export type ReplyTarget =
  | { kind: 'issue'; issueId: string }
  | { kind: 'page'; pageId: string }
  | { kind: 'comment'; pageId: string; commentId: string };

// The kind of item and its ids, read back from the mention id the payload gave it.
export function replyTarget(mentionId: string): ReplyTarget | undefined {
  const id = mentionId.startsWith(ID_PREFIX) ? mentionId.slice(ID_PREFIX.length) : mentionId;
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

// One paragraph of the reply's text; its line breaks stay line breaks. ADF allows no empty text
// node, so blank lines give none.
export function adfParagraph(text: string): Record<string, unknown> {
  const content: Record<string, unknown>[] = [];
  text.split(/\r\n|\r|\n/).forEach((line, index) => {
    if (index > 0) content.push({ type: 'hardBreak' });
    if (line !== '') content.push({ type: 'text', text: line });
  });
  return { type: 'doc', version: 1, content: [{ type: 'paragraph', content }] };
}

// Confluence's storage format is XHTML: the user's text must not be read as markup.
export function storageParagraph(text: string): string {
  const escaped = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return `<p>${escaped.split(/\r\n|\r|\n/).join('<br />')}</p>`;
}

// Jira's own wording of a failure: its first error message, else the first field error, else the
// API gateway's message.
export function jiraErrorText(reply: unknown): string | undefined {
  if (!isRecord(reply)) return undefined;
  const messages = Array.isArray(reply.errorMessages) ? reply.errorMessages : [];
  const first = messages.find((m): m is string => typeof m === 'string' && m !== '');
  if (first !== undefined) return first;
  const fieldErrors = Object.values(recordAt(reply, 'errors') ?? {});
  const field = fieldErrors.find((m): m is string => typeof m === 'string' && m !== '');
  return field ?? filledTextAt(reply, 'message');
}

// A created comment comes back with its id; anything else is a refusal.
const created = (reply: unknown) => isRecord(reply) && reply.id != null;

async function commentOnIssue(record: JiraTokenRecord, issueId: string, text: string) {
  const reply = await invokeCommand('http_post_json', {
    url: `${jiraConfig().apiBaseUrl}/ex/jira/${encodeURIComponent(record.cloudId)}/rest/api/3/issue/${encodeURIComponent(issueId)}/comment`,
    bearerToken: record.accessToken,
    body: { body: adfParagraph(text) },
  });
  if (!created(reply)) throw new Error(jiraErrorText(reply) ?? 'Failed to send Jira reply');
}

async function commentOnPage(
  record: JiraTokenRecord,
  pageId: string,
  commentId: string | undefined,
  text: string,
) {
  const reply = await invokeCommand('http_post_json', {
    url: `${jiraConfig().apiBaseUrl}/ex/confluence/${encodeURIComponent(record.cloudId)}/wiki/rest/api/content`,
    bearerToken: record.accessToken,
    body: {
      type: 'comment',
      container: { id: pageId, type: 'page' },
      // A reply to a comment hangs under it; one to the page is a footer comment.
      ...(commentId === undefined ? {} : { ancestors: [{ id: commentId }] }),
      body: { storage: { value: storageParagraph(text), representation: 'storage' } },
    },
  });
  if (!created(reply)) {
    throw new Error(filledTextAt(reply, 'message') ?? 'Failed to send Confluence reply');
  }
}

export async function sendJiraReply(mention: Mention, text: string): Promise<void> {
  const stored = await readJiraToken();
  if (!stored) throw new Error('Jira & Confluence is not connected');
  const target = replyTarget(mention.id);
  if (!target) throw new Error('Could not tell which Jira or Confluence item to reply to');
  const record = await ensureFreshJiraToken(stored);
  if (target.kind === 'issue') await commentOnIssue(record, target.issueId, text);
  else if (target.kind === 'page') await commentOnPage(record, target.pageId, undefined, text);
  else await commentOnPage(record, target.pageId, target.commentId, text);
}
