// Replies to Jira & Confluence mentions: a comment on the Jira issue, a comment on the Confluence page.
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import { signedInSession, type HttpAnswer, type SignedInSession } from './http';
import { replyTargetOf, type JiraReplyTarget } from './jiraMentions';
import {
  ANSWER_BYTES,
  jiraManifest,
  jiraTokens,
  siteApiUrl,
  type JiraTokenRecord,
} from './jiraToken';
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

// A refusal of a reply in the product's words, else `fallback`. A 401 does not arrive here: the
// session renews the token once and then fails as an expired sign-in; a 429 is callService's.
function refusal(answer: HttpAnswer, text: string | undefined, fallback: string): ConnectorError {
  return new ConnectorError('provider_error', text ?? fallback, String(answer.status));
}

// A created comment comes back with its id; a success without one is an answer we cannot read.
function created(answer: HttpAnswer, fallback: string): void {
  if (isRecord(answer.body) && answer.body.id != null) return;
  throw new ConnectorError('bad_answer', fallback, String(answer.status));
}

type Session = SignedInSession<JiraTokenRecord>;

async function commentOnIssue(session: Session, cloudId: string, issueId: string, text: string) {
  const answer = await session.call((record) => ({
    method: 'POST',
    url: `${siteApiUrl(cloudId, 'jira')}/rest/api/3/issue/${encodeURIComponent(issueId)}/comment`,
    token: record.accessToken,
    json: { body: adfParagraph(text) },
    maxBytes: ANSWER_BYTES.jiraComment,
  }));
  const fallback = 'Failed to send Jira reply';
  if (answer.status !== 201 && answer.status !== 200) {
    throw refusal(answer, jiraErrorText(answer.body), fallback);
  }
  created(answer, fallback);
}

async function commentOnPage(
  session: Session,
  cloudId: string,
  pageId: string,
  commentId: string | undefined,
  text: string,
) {
  const answer = await session.call((record) => ({
    method: 'POST',
    url: `${siteApiUrl(cloudId, 'confluence')}/wiki/rest/api/content`,
    token: record.accessToken,
    json: {
      type: 'comment',
      container: { id: pageId, type: 'page' },
      // A reply to a comment hangs under it; one to the page is a footer comment.
      ...(commentId === undefined ? {} : { ancestors: [{ id: commentId }] }),
      body: { storage: { value: storageParagraph(text), representation: 'storage' } },
    },
    maxBytes: ANSWER_BYTES.confluenceComment,
  }));
  const fallback = 'Failed to send Confluence reply';
  if (answer.status !== 200 && answer.status !== 201) {
    throw refusal(answer, filledTextAt(answer.body, 'message'), fallback);
  }
  created(answer, fallback);
}

// The stored mention keeps its site, kind and ids in its own id.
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
  // The record just read is the session's: the credential store is read once a reply.
  const session = signedInSession(jiraManifest, { ...jiraTokens, signedIn: async () => stored });
  // An id from before ids named their site is the sign-in's site.
  const cloudId = target.cloudId ?? stored.cloudId;
  if (target.kind === 'issue') await commentOnIssue(session, cloudId, target.issueId, text);
  else if (target.kind === 'page') {
    await commentOnPage(session, cloudId, target.pageId, undefined, text);
  } else await commentOnPage(session, cloudId, target.pageId, target.commentId, text);
}
