// Replies to Jira & Confluence mentions: a comment on the Jira issue, a comment on the Confluence page.
import { invokeCommand } from '../bridge/invoke';
import type { Mention } from '../store/types';
import { ConnectorError, type ConnectorErrorCode } from './errors';
import { replyTargetOf, type JiraReplyTarget } from './jiraMentions';
import { jiraTokens, siteApiUrl, type JiraTokenRecord } from './jiraToken';
import { filledTextAt, isRecord, recordAt } from './json';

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

// The HTTP status an Atlassian error body carries: the gateway's `code`, Confluence's `statusCode`.
function statusOf(reply: unknown): number | undefined {
  if (!isRecord(reply)) return undefined;
  const status = reply.code ?? reply.statusCode;
  return typeof status === 'number' ? status : undefined;
}

// A refusal in the product's words, else `fallback`; a 401 asks for a new sign-in (an expired
// token, a missing scope) and a 429 for fewer calls.
function refusal(reply: unknown, text: string | undefined, fallback: string): ConnectorError {
  const status = statusOf(reply);
  if (text === undefined && status === undefined) return new ConnectorError('bad_answer', fallback);
  const code: ConnectorErrorCode =
    status === 401 ? 'sign_in_expired' : status === 429 ? 'rate_limited' : 'provider_error';
  return new ConnectorError(
    code,
    text ?? fallback,
    status === undefined ? undefined : String(status),
  );
}

// A created comment comes back with its id; anything else is a refusal.
const created = (reply: unknown) => isRecord(reply) && reply.id != null;

async function commentOnIssue(record: JiraTokenRecord, issueId: string, text: string) {
  const reply = await invokeCommand('http_post_json', {
    url: `${siteApiUrl(record, 'jira')}/rest/api/3/issue/${encodeURIComponent(issueId)}/comment`,
    bearerToken: record.accessToken,
    body: { body: adfParagraph(text) },
  });
  if (!created(reply)) throw refusal(reply, jiraErrorText(reply), 'Failed to send Jira reply');
}

async function commentOnPage(
  record: JiraTokenRecord,
  pageId: string,
  commentId: string | undefined,
  text: string,
) {
  const reply = await invokeCommand('http_post_json', {
    url: `${siteApiUrl(record, 'confluence')}/wiki/rest/api/content`,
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
    throw refusal(reply, filledTextAt(reply, 'message'), 'Failed to send Confluence reply');
  }
}

// The stored mention keeps its kind and ids in its own id; the site is the sign-in's.
export function jiraReplyTarget(mention: Mention): JiraReplyTarget | undefined {
  return replyTargetOf(mention.id);
}

export async function sendJiraReply(mention: Mention, text: string): Promise<void> {
  const stored = await jiraTokens.signedIn();
  const target = jiraReplyTarget(mention);
  if (!target) {
    throw new ConnectorError(
      'no_reply_target',
      'Could not tell which Jira or Confluence item to reply to',
    );
  }
  const record = await jiraTokens.fresh(stored);
  if (target.kind === 'issue') await commentOnIssue(record, target.issueId, text);
  else if (target.kind === 'page') await commentOnPage(record, target.pageId, undefined, text);
  else await commentOnPage(record, target.pageId, target.commentId, text);
}
