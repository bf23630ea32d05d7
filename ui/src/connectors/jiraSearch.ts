// Each site's Jira issues and Confluence mentions, read page by page through one signed-in session.
import { statusText } from '../errors/humanText';
import { ConnectorError } from './errors';
import { pageThrough, type HttpAnswer, type PageBounds, type SignedInSession } from './http';
import {
  confluenceMention,
  jiraIssueMention,
  type JiraReplyTarget,
  type SiteContext,
} from './jiraMentions';
import { jiraErrorText } from './jiraReply';
import { CONFLUENCE_SEARCH_SCOPE, JIRA_SEARCH_SCOPE, type JiraSite } from './jiraSites';
import { ANSWER_BYTES, siteApiUrl, type JiraTokenRecord } from './jiraToken';
import { filledTextAt, isRecord, recordAt } from './json';
import { listCut, type Delivered, type ListCut } from './types';

export const JIRA_QUERY =
  'assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC';
export const CONFLUENCE_QUERY = 'mention = currentUser() ORDER BY lastmodified DESC';
export const JIRA_FIELDS = 'summary,description,reporter,duedate,created,updated,status';

// Per site and sync. Jira's page is its documented default of 50 (it serves at most 100 when
// fields are asked for); Confluence's its default of 25. Four pages each: 200 open issues and the
// 100 latest mentions per site, more than anyone triages, in at most four round trips per product
// and site, with sites and products read side by side, so a sync takes seconds, far inside the
// five minutes between polls. The issues come most recently updated first, so what a bound leaves
// out is what nobody has touched for longest; the log says when that happens.
export const JIRA_PAGES = { size: 50, bounds: { maxPages: 4, maxItems: 200 } } as const;
export const CONFLUENCE_PAGES = { size: 25, bounds: { maxPages: 4, maxItems: 100 } } as const;

type Item = Delivered<JiraReplyTarget>;
type Session = SignedInSession<JiraTokenRecord>;

// A refusal of a search in the product's words, else in words for its status. A 401 does not
// arrive here: the session renews the token once and then fails as an expired sign-in. The
// product is named where the failure is reported (`searchFailure`).
function searchRefusal(answer: HttpAnswer, text: string | undefined) {
  return new ConnectorError(
    'provider_error',
    text ?? statusText(answer.status),
    String(answer.status),
  );
}

function badAnswer(): ConnectorError {
  return new ConnectorError('bad_answer', 'The answer was not search results Pellora can read');
}

// A failed search as the person reads it: the product, the site when the account reaches several,
// and the cause, with the code to branch on kept.
export function searchFailure(half: SiteHalf, labelled: boolean, error: unknown): unknown {
  if (!(error instanceof ConnectorError)) return error;
  const where = labelled ? ` on ${half.site.name}` : '';
  return new ConnectorError(
    error.code,
    `${half.product} could not be searched${where}: ${error.message}`,
    error.providerCode,
    error.retryAt,
  );
}

interface JiraPage {
  issues: unknown[];
  next: string | undefined;
  // The search by token carries no count; an answer that does is believed.
  total: unknown;
}

function readJiraPage(answer: HttpAnswer): JiraPage {
  if (answer.status !== 200) {
    throw searchRefusal(answer, jiraErrorText(answer.body));
  }
  const body = answer.body;
  if (!isRecord(body) || !Array.isArray(body.issues)) throw badAnswer();
  // The last page says so and carries no token; a page that is not the last names the next.
  const next = body.isLast === true ? undefined : filledTextAt(body, 'nextPageToken');
  return { issues: body.issues, next, total: body.total };
}

interface ConfluencePage {
  results: unknown[];
  base: string | undefined;
  next: string | undefined;
  total: unknown;
}

// `_links.next` continues this search under the wiki's context ("/rest/api/search?…&cursor=…").
// Anything else is no page of this search, so the reading stops there.
function nextConfluenceUrl(site: JiraSite, next: string | undefined): string | undefined {
  if (next === undefined || !next.startsWith('/rest/api/search?')) return undefined;
  return `${siteApiUrl(site.cloudId, 'confluence')}/wiki${next}`;
}

function readConfluencePage(site: JiraSite, answer: HttpAnswer): ConfluencePage {
  if (answer.status !== 200) {
    throw searchRefusal(answer, filledTextAt(answer.body, 'message'));
  }
  const body = answer.body;
  if (!isRecord(body) || !Array.isArray(body.results)) throw badAnswer();
  const links = recordAt(body, '_links');
  return {
    results: body.results,
    base:
      filledTextAt(links, 'base') ??
      (site.url === undefined ? undefined : `${site.url.replace(/\/+$/, '')}/wiki`),
    next: nextConfluenceUrl(site, filledTextAt(links, 'next')),
    total: body.totalSize,
  };
}

export interface SiteHalf {
  product: 'Jira' | 'Confluence';
  site: JiraSite;
  read(): Promise<Item[]>;
}

function siteContext(site: JiraSite, label: string | undefined): SiteContext {
  return {
    cloudId: site.cloudId,
    ...(site.url === undefined ? {} : { url: site.url }),
    ...(label ? { label } : {}),
  };
}

function noteTruncated(product: string, site: JiraSite, count: number): void {
  console.warn(
    `${product} on ${site.name}: more items than one sync reads; the first ${String(count)} were read`,
  );
}

// Where the halves of one sync note each list a bound cut short.
export type CutLists = ListCut[];

function readJira(
  session: Session,
  site: JiraSite,
  label: string | undefined,
  now: Date,
  cuts: CutLists,
) {
  const context = siteContext(site, label);
  const pageUrl = (token: string) => {
    const query = new URLSearchParams([
      ['jql', JIRA_QUERY],
      ['maxResults', String(JIRA_PAGES.size)],
      ['fields', JIRA_FIELDS],
    ]);
    if (token !== '') query.set('nextPageToken', token);
    return `${siteApiUrl(site.cloudId, 'jira')}/rest/api/3/search/jql?${query.toString()}`;
  };
  return async (): Promise<Item[]> => {
    let total: unknown;
    const { items, truncated } = await pageThrough<string, JiraPage, unknown>({
      first: '',
      fetch: async (token) =>
        readJiraPage(
          await session.call((record) => ({
            url: pageUrl(token),
            token: record.accessToken,
            maxBytes: ANSWER_BYTES.jiraPage,
          })),
        ),
      items: (page) => {
        total ??= page.total;
        return page.issues;
      },
      next: (page) => page.next,
      bounds: JIRA_PAGES.bounds satisfies PageBounds,
    });
    if (truncated) {
      noteTruncated('Jira', site, items.length);
      cuts.push(listCut(items.length, total));
    }
    return items.map((issue) => jiraIssueMention(issue, context, now));
  };
}

function readConfluence(
  session: Session,
  site: JiraSite,
  label: string | undefined,
  now: Date,
  cuts: CutLists,
) {
  const context = siteContext(site, label);
  const query = new URLSearchParams([
    ['cql', CONFLUENCE_QUERY],
    ['limit', String(CONFLUENCE_PAGES.size)],
    ['expand', 'content.history,content.container'],
  ]);
  const first = `${siteApiUrl(site.cloudId, 'confluence')}/wiki/rest/api/search?${query.toString()}`;
  return async (): Promise<Item[]> => {
    let total: unknown;
    const { items, truncated } = await pageThrough<
      string,
      ConfluencePage,
      { result: unknown; base: string | undefined }
    >({
      first,
      fetch: async (url) =>
        readConfluencePage(
          site,
          await session.call((record) => ({
            url,
            token: record.accessToken,
            maxBytes: ANSWER_BYTES.confluencePage,
          })),
        ),
      items: (page) => {
        total ??= page.total;
        return page.results.map((result) => ({ result, base: page.base }));
      },
      next: (page) => page.next,
      bounds: CONFLUENCE_PAGES.bounds satisfies PageBounds,
    });
    if (truncated) {
      noteTruncated('Confluence', site, items.length);
      cuts.push(listCut(items.length, total));
    }
    return items.flatMap(({ result, base }) => {
      const item = confluenceMention(result, base, context, now);
      return item === undefined ? [] : [item];
    });
  };
}

// The lists of one sync cut short, as one: a count of all of them only when each carried its own.
export function joinCuts(cuts: CutLists): ListCut | undefined {
  if (cuts.length === 0) return undefined;
  const read = cuts.reduce((sum, cut) => sum + cut.read, 0);
  const counted = cuts.every((cut) => cut.total !== undefined);
  return counted
    ? listCut(
        read,
        cuts.reduce((sum, cut) => sum + (cut.total ?? 0), 0),
      )
    : { read };
}

// What one sync reads: each site's Jira half where the site grants Jira's search, its Confluence
// half where it grants Confluence's. Cards name their site when the account reaches several. A
// half whose list its bound cut short notes it in `cuts`.
export function siteHalves(
  session: Session,
  sites: JiraSite[],
  now: Date,
  cuts: CutLists = [],
): SiteHalf[] {
  const labelled = sites.length > 1;
  return sites.flatMap((site) => {
    const label = labelled ? site.name : undefined;
    const halves: SiteHalf[] = [];
    if (site.scopes.has(JIRA_SEARCH_SCOPE)) {
      halves.push({ product: 'Jira', site, read: readJira(session, site, label, now, cuts) });
    }
    if (site.scopes.has(CONFLUENCE_SEARCH_SCOPE)) {
      halves.push({
        product: 'Confluence',
        site,
        read: readConfluence(session, site, label, now, cuts),
      });
    }
    return halves;
  });
}
