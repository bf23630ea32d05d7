// A connector's calls to its service: one door through the host's whole-answer exchange, with the
// service's rate limits honoured, a refused token renewed once, and pages read up to a bound.
import type { HttpAnswer, HttpExchange } from '../bridge/commands';
import { invokeResult, type ErrorCode } from '../bridge/invoke';
import { ConnectorError, type ConnectorErrorCode } from './errors';
import type { ConnectorManifest } from './manifest';
import type { TokenLifecycle, TokenRecord } from './tokens';

export type { HttpAnswer } from '../bridge/commands';

export interface ServiceRequest {
  method?: 'GET' | 'POST';
  url: string;
  token?: string;
  json?: unknown;
  form?: Record<string, string>;
  // The most this endpoint's answer needs; a longer one fails rather than stalling the page.
  maxBytes: number;
}

// How long a source waits after a 429 that names no time.
export const DEFAULT_RETRY_AFTER_MS = 60_000;
// A Retry-After beyond this is read as this: a wrong header must not silence a source for days.
const MAX_RETRY_AFTER_MS = 60 * 60_000;

// Until when each source was told to wait, by connector id. Kept for the app's run: a restart
// calls again, as the service expects of a new client.
const waits = new Map<string, number>();

// Retry-After as seconds or an HTTP date; undefined for anything else. Graph's throttling
// example sends a fraction of a second ("2.128"), so one is read, rounded up to the millisecond.
export function retryAfterMs(value: string | undefined, now = Date.now()): number | undefined {
  if (value === undefined) return undefined;
  const text = value.trim();
  if (/^\d+(?:\.\d+)?$/.test(text)) return Math.ceil(Number(text) * 1000);
  const at = /[a-z]/i.test(text) ? Date.parse(text) : NaN;
  return Number.isNaN(at) ? undefined : Math.max(0, at - now);
}

function waitText(manifest: ConnectorManifest, until: number): string {
  const at = new Date(until).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
  return `${manifest.displayName} asked for fewer requests; Pellora tries again after ${at}`;
}

function rateLimited(manifest: ConnectorManifest, until: number, providerCode?: string) {
  return new ConnectorError(
    'rate_limited',
    waitText(manifest, until),
    providerCode,
    new Date(until).toISOString(),
  );
}

// Records that the service asked this source to wait, and gives the failure that says so. For
// services that signal throttling in an answer callService would otherwise take as a success.
export function noteRetryAfter(
  manifest: ConnectorManifest,
  answer: HttpAnswer,
  providerCode = String(answer.status),
): ConnectorError {
  const now = Date.now();
  const ms = Math.min(
    retryAfterMs(answer.headers['retry-after'], now) ?? DEFAULT_RETRY_AFTER_MS,
    MAX_RETRY_AFTER_MS,
  );
  const until = Math.max(waits.get(manifest.id) ?? 0, now + ms);
  waits.set(manifest.id, until);
  return rateLimited(manifest, until, providerCode);
}

// A wait kept in the store by another context (or an earlier run): this context's calls honour it
// too, replies included.
export function holdCalls(manifest: ConnectorManifest, untilIso: string): void {
  const until = Date.parse(untilIso);
  if (Number.isNaN(until)) return;
  waits.set(manifest.id, Math.max(waits.get(manifest.id) ?? 0, until));
}

// The failure that says the source is waiting until then, in the words a refused call has.
export function waitingFailure(manifest: ConnectorManifest, untilIso: string): ConnectorError {
  return rateLimited(manifest, Date.parse(untilIso));
}

// When the source may be called again; undefined when it is not waiting.
export function waitingUntil(manifest: ConnectorManifest): string | undefined {
  const until = waits.get(manifest.id);
  if (until === undefined || until <= Date.now()) return undefined;
  return new Date(until).toISOString();
}

// For tests: every source free to call.
export function clearWaits(): void {
  waits.clear();
}

const BRIDGE_FAILURES: Partial<Record<ErrorCode, ConnectorErrorCode>> = {
  'http.timeout': 'timed_out',
  'http.too_large': 'too_large',
  'http.decode': 'bad_answer',
};

function bridgeFailure(manifest: ConnectorManifest, code: ErrorCode, text: string) {
  const name = manifest.displayName;
  const ours = BRIDGE_FAILURES[code] ?? 'unreachable';
  const words: Record<string, string> = {
    timed_out: `${name} did not answer in time`,
    too_large: `${name} sent a larger answer than Pellora reads`,
    bad_answer: `${name} sent an answer Pellora cannot read`,
    unreachable: `Pellora could not reach ${name}`,
  };
  // The host's own text stays with the failure for the log.
  return new ConnectorError(ours, words[ours] ?? text, text);
}

// One exchange with the source's service. Any status but 429 comes back for the connector to
// judge; a source told to wait is refused here without a call.
export async function callService(
  manifest: ConnectorManifest,
  request: ServiceRequest,
): Promise<HttpAnswer> {
  const until = waits.get(manifest.id);
  if (until !== undefined) {
    if (until > Date.now()) throw rateLimited(manifest, until);
    waits.delete(manifest.id);
  }
  const args: HttpExchange = {
    method: request.method ?? 'GET',
    url: request.url,
    maxBytes: request.maxBytes,
  };
  if (request.token !== undefined) args.bearerToken = request.token;
  if (request.json !== undefined) args.json = request.json;
  if (request.form !== undefined) args.form = request.form;
  const outcome = await invokeResult('http_request', args);
  if (!outcome.ok) throw bridgeFailure(manifest, outcome.code, outcome.error);
  const answer = outcome.value;
  if (answer.status === 429) throw noteRetryAfter(manifest, answer);
  return answer;
}

export function signInExpired(manifest: ConnectorManifest): ConnectorError {
  const name = manifest.displayName;
  return new ConnectorError(
    'sign_in_expired',
    `${name} sign-in has expired; connect ${name} again`,
  );
}

export interface SignedInSession<R extends TokenRecord> {
  // The stored record, refreshed within its margin; read once per session.
  record(): Promise<R>;
  // One call with the session's token. After an answer that says the token is no longer taken,
  // the token is renewed once and the call made again; a second such answer, or a token that
  // cannot be renewed, fails as an expired sign-in.
  call(make: (record: R) => ServiceRequest): Promise<HttpAnswer>;
}

export function signedInSession<R extends TokenRecord>(
  manifest: ConnectorManifest,
  lifecycle: TokenLifecycle<R>,
  isExpired: (answer: HttpAnswer) => boolean = (answer) => answer.status === 401,
): SignedInSession<R> {
  let current: Promise<R> | undefined;
  // The one renewal a session makes: calls in flight together that met the same refused token
  // share it, and a renewed token refused again is not renewed a second time.
  let renewal: { from: R; to: Promise<R | undefined> } | undefined;
  const record = () => (current ??= lifecycle.signedIn().then((r) => lifecycle.fresh(r)));
  return {
    record,
    async call(make) {
      const used = await record();
      const answer = await callService(manifest, make(used));
      if (!isExpired(answer)) return answer;
      if (renewal === undefined) {
        renewal = { from: used, to: lifecycle.renew(used) };
        current = renewal.to.then(
          (renewed) => renewed ?? used,
          () => used,
        );
      } else if (renewal.from !== used) {
        throw signInExpired(manifest);
      }
      const renewed = await renewal.to;
      if (renewed === undefined) throw signInExpired(manifest);
      const again = await callService(manifest, make(renewed));
      if (isExpired(again)) throw signInExpired(manifest);
      return again;
    },
  };
}

export interface PageBounds {
  maxPages: number;
  maxItems: number;
}

export interface Paged<Item> {
  items: Item[];
  // True when a bound stopped the reading while the service had more.
  truncated: boolean;
}

// Pages in the service's order until it says there are no more or a bound is met. Items past
// `maxItems` on the last page read are dropped.
export async function pageThrough<Cursor, Page, Item>(options: {
  first: Cursor;
  fetch: (cursor: Cursor) => Promise<Page>;
  items: (page: Page) => Item[];
  next: (page: Page) => Cursor | undefined;
  bounds: PageBounds;
}): Promise<Paged<Item>> {
  const { maxPages, maxItems } = options.bounds;
  const items: Item[] = [];
  let cursor: Cursor | undefined = options.first;
  let pages = 0;
  while (cursor !== undefined && pages < maxPages && items.length < maxItems) {
    const page: Page = await options.fetch(cursor);
    pages += 1;
    items.push(...options.items(page));
    cursor = options.next(page);
  }
  const truncated = cursor !== undefined || items.length > maxItems;
  return { items: items.slice(0, maxItems), truncated };
}
