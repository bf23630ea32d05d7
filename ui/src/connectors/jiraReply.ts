// Replies to Jira & Confluence mentions: a comment on the Jira issue, a comment on the Confluence
// page or under the Confluence comment, and whether the sign-in allows the Confluence one.
import type { Mention } from '../store/types';
import { ConnectorError } from './errors';
import { signedInSession, type HttpAnswer, type SignedInSession } from './http';
import { replyTargetOf, type JiraReplyTarget } from './jiraMentions';
import { sitesOf, sitesUrl } from './jiraSites';
import {
  ANSWER_BYTES,
  jiraManifest,
  jiraTokens,
  siteApiUrl,
  type JiraTokenRecord,
} from './jiraToken';
import { filledTextAt, isRecord, recordAt } from './json';

// What Confluence's current API asks of a grant that creates a comment.
export const CONFLUENCE_COMMENT_SCOPE = 'write:comment:confluence';

// A sign-in from before Pellora asked for that scope: nothing goes out, and only a new sign-in
// mends it. The scope (or the gateway's status) stays with it for the log.
function commentNotGranted(providerCode = CONFLUENCE_COMMENT_SCOPE): ConnectorError {
  const name = jiraManifest.displayName;
  return new ConnectorError(
    'missing_scope',
    `Connect ${name} again to reply on Confluence; the earlier sign-in does not let Pellora post comments.`,
    providerCode,
  );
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

// Confluence's current API words a refusal as a list of errors, each with its status, a code, a
// title and maybe a detail: the first one's title and detail, with its code for the log.
// Atlassian's gateway, in front of it, answers with a `message` of its own.
function confluenceRefusal(reply: unknown): {
  text: string | undefined;
  code: string | undefined;
} {
  const errors = isRecord(reply) && Array.isArray(reply.errors) ? reply.errors : [];
  const first: unknown = errors[0];
  const title = filledTextAt(first, 'title');
  const detail = filledTextAt(first, 'detail');
  const words =
    title !== undefined && detail !== undefined && detail !== title
      ? `${title.replace(/[.\s]+$/, '')}: ${detail}`
      : (title ?? detail);
  return { text: words ?? filledTextAt(reply, 'message'), code: filledTextAt(first, 'code') };
}

// The gateway refuses a token whose grant lacks the call's scope with a 401 in these words; a
// renewed token carries the same grant, so it is no expired sign-in.
function scopeMismatch(answer: HttpAnswer): boolean {
  return (
    answer.status === 401 &&
    /scope does not match/i.test(filledTextAt(answer.body, 'message') ?? '')
  );
}

// A refusal of a reply in the product's words, else `fallback`. An expired token's 401 does not
// arrive here: the session renews it once and then fails as an expired sign-in; a 429 is
// callService's.
function refusal(
  answer: HttpAnswer,
  text: string | undefined,
  fallback: string,
  providerCode = String(answer.status),
): ConnectorError {
  return new ConnectorError('provider_error', text ?? fallback, providerCode);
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

type PageTarget = { pageId: string; commentId?: string };

// A reply to a page is a footer comment on it; one to a comment hangs under that comment, which
// already says which page it is on, so the page is not named again.
function footerComment(target: PageTarget, text: string): Record<string, unknown> {
  const body = { representation: 'storage', value: storageParagraph(text) };
  return target.commentId === undefined
    ? { pageId: target.pageId, body }
    : { parentCommentId: target.commentId, body };
}

// Confluence says only "Not Found" when the page or comment is gone, hidden from the user, or
// closed to their comments.
const NOT_FOUND_TEXT =
  'Confluence could not find this page or comment, or does not let you comment on it';
const BARE_NOT_FOUND = /^not found\.?$/i;

async function commentOnPage(session: Session, cloudId: string, target: PageTarget, text: string) {
  const answer = await session.call((record) => ({
    method: 'POST',
    url: `${siteApiUrl(cloudId, 'confluence')}/wiki/api/v2/footer-comments`,
    token: record.accessToken,
    json: footerComment(target, text),
    maxBytes: ANSWER_BYTES.confluenceComment,
  }));
  if (scopeMismatch(answer)) throw commentNotGranted(String(answer.status));
  const fallback = 'Failed to send Confluence reply';
  if (answer.status !== 201 && answer.status !== 200) {
    const { text: words, code } = confluenceRefusal(answer.body);
    if (answer.status === 404 && (words === undefined || BARE_NOT_FOUND.test(words))) {
      throw refusal(answer, NOT_FOUND_TEXT, fallback, code);
    }
    throw refusal(answer, words, fallback, code);
  }
  created(answer, fallback);
}

// Whether the grant lets Pellora comment on Confluence on the site. The token reply's scopes say
// so when the record kept them; a record from before it kept them has the sites list, which names
// what the grant allows on each site. Undefined when neither names the site: the comment is then
// sent, and the gateway's answer says the rest.
async function mayComment(
  session: Session,
  stored: JiraTokenRecord,
  cloudId: string,
): Promise<boolean | undefined> {
  if (stored.scope !== undefined) {
    return stored.scope.split(/\s+/).includes(CONFLUENCE_COMMENT_SCOPE);
  }
  const sites = sitesOf(
    await session.call((record) => ({
      url: sitesUrl(),
      token: record.accessToken,
      maxBytes: ANSWER_BYTES.sites,
    })),
  );
  return sites.find((site) => site.cloudId === cloudId)?.scopes.has(CONFLUENCE_COMMENT_SCOPE);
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
  // The record just read is the session's: the credential store is read once a reply. A 401 for
  // a scope the grant lacks is no expired token.
  const session = signedInSession(
    jiraManifest,
    { ...jiraTokens, signedIn: async () => stored },
    (answer) => answer.status === 401 && !scopeMismatch(answer),
  );
  // An id from before ids named their site is the sign-in's site.
  const cloudId = target.cloudId ?? stored.cloudId;
  if (target.kind === 'issue') {
    await commentOnIssue(session, cloudId, target.issueId, text);
    return;
  }
  if ((await mayComment(session, stored, cloudId)) === false) throw commentNotGranted();
  await commentOnPage(session, cloudId, target, text);
}
