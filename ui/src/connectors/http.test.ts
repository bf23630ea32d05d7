// The connectors' door to their services: rate limits, one renewal of a refused token, bounded
// paging, and host failures in words.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HttpAnswer } from '../bridge/commands';
import { fakeBridge, HostFailure } from '../test-support/fakeBridge';
import { ConnectorError } from './errors';
import {
  callService,
  clearWaits,
  pageThrough,
  retryAfterMs,
  signedInSession,
  waitingUntil,
} from './http';
import { defineManifest } from './manifest';
import type { TokenLifecycle, TokenRecord } from './tokens';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const manifest = defineManifest({
  id: 'test',
  products: ['Test'],
  colors: { foreground: 'red', background: 'white' },
  glyph: { paint: { fill: 'none' }, shapes: [] },
  redirect: { host: '127.0.0.1', port: 1 },
  config: () => ({}),
});

const answer = (status: number, body: unknown = {}, retryAfter?: string): HttpAnswer => ({
  status,
  headers: retryAfter === undefined ? {} : { 'retry-after': retryAfter },
  body,
});

const get = { url: 'https://service.test/items', maxBytes: 1024 };

beforeEach(() => {
  clearWaits();
  vi.useFakeTimers({ now: new Date('2026-12-16T10:00:00Z'), toFake: ['Date'] });
});
afterEach(() => vi.useRealTimers());

describe('retryAfterMs', () => {
  it.each([
    ['120', 120_000],
    [' 0 ', 0],
    ['Wed, 16 Dec 2026 10:02:00 GMT', 120_000],
    // A date already past means now.
    ['Wed, 16 Dec 2026 09:00:00 GMT', 0],
    ['2.128', 2128],
    ['-5', undefined],
    ['1.', undefined],
    ['soon', undefined],
    [undefined, undefined],
  ])('reads %j as %j ms', (value, ms) => {
    expect(retryAfterMs(value, Date.parse('2026-12-16T10:00:00Z'))).toBe(ms);
  });
});

describe('callService', () => {
  it('sends the exchange as asked and gives back any status but 429', async () => {
    const calls = fakeBridge(() => answer(404, { error: 'nope' }));
    await expect(
      callService(manifest, { ...get, method: 'POST', token: 't', json: { a: 1 } }),
    ).resolves.toEqual(answer(404, { error: 'nope' }));
    expect(calls).toEqual([
      {
        name: 'http_request',
        args: { method: 'POST', url: get.url, maxBytes: 1024, bearerToken: 't', json: { a: 1 } },
      },
    ]);
  });

  it.each([
    ['120', '2026-12-16T10:02:00.000Z'],
    [undefined, '2026-12-16T10:01:00.000Z'],
    // A header that would silence the source for a day is held to an hour.
    ['86400', '2026-12-16T11:00:00.000Z'],
  ])('after a 429 with Retry-After %j, calls nothing before %s', async (header, until) => {
    const calls = fakeBridge(() => answer(429, null, header));
    const first = await callService(manifest, get).catch((e: unknown) => e);
    expect(first).toMatchObject({ code: 'rate_limited', retryAt: until, providerCode: '429' });
    expect(waitingUntil(manifest)).toBe(until);

    vi.setSystemTime(Date.parse(until) - 1000);
    await expect(callService(manifest, get)).rejects.toMatchObject({ code: 'rate_limited' });
    expect(calls).toHaveLength(1);

    fakeBridge(() => answer(200, { ok: true }));
    vi.setSystemTime(Date.parse(until));
    await expect(callService(manifest, get)).resolves.toMatchObject({ status: 200 });
    expect(waitingUntil(manifest)).toBeUndefined();
  });

  it.each([
    ['http.timeout', 'timed_out', 'Test did not answer in time'],
    ['http.too_large', 'too_large', 'Test sent a larger answer than Pellora reads'],
    ['http.decode', 'bad_answer', 'Test sent an answer Pellora cannot read'],
    ['http.unreachable', 'unreachable', 'Pellora could not reach Test'],
    ['http.redirect', 'unreachable', 'Pellora could not reach Test'],
  ] as const)('puts the host failure %s into words', async (hostCode, code, words) => {
    fakeBridge(() => {
      throw new HostFailure(hostCode, 'raw host text');
    });
    const error = (await callService(manifest, get).catch((e: unknown) => e)) as ConnectorError;
    expect(error).toBeInstanceOf(ConnectorError);
    expect([error.code, error.message, error.providerCode]).toEqual([code, words, 'raw host text']);
  });
});

interface Record extends TokenRecord {
  accessToken: string;
}

// A stored token and how many times it was renewed; `renewable` false stands for a record
// without a refresh token.
function lifecycle(renewable = true) {
  let stored: Record = { accessToken: 'old' };
  const renewals: string[] = [];
  const tokens: TokenLifecycle<Record> = {
    read: async () => stored,
    signedIn: async () => stored,
    fresh: async (r) => r,
    async renew(r) {
      if (!renewable) return undefined;
      renewals.push(r.accessToken);
      stored = { accessToken: `new-${renewals.length}` };
      return stored;
    },
    store: async (r) => {
      stored = r;
    },
    forget: async () => undefined,
  };
  return { tokens, renewals };
}

// The service takes only the tokens in `valid`.
function service(valid: string[]) {
  return fakeBridge((_name, args) =>
    valid.includes(String(args.bearerToken)) ? answer(200, { ok: args.bearerToken }) : answer(401),
  );
}

describe('signedInSession', () => {
  const call = (token: Record) => ({ ...get, token: token.accessToken });

  it('renews a refused token once and repeats the call, for every call in flight', async () => {
    const calls = service(['new-1']);
    const { tokens, renewals } = lifecycle();
    const session = signedInSession(manifest, tokens);
    const answers = await Promise.all([session.call(call), session.call(call)]);
    expect(answers.map((a) => a.body)).toEqual([{ ok: 'new-1' }, { ok: 'new-1' }]);
    expect(renewals).toEqual(['old']);
    // Later calls start with the renewed token.
    await session.call(call);
    expect(calls.map((c) => c.args.bearerToken)).toEqual(['old', 'old', 'new-1', 'new-1', 'new-1']);
  });

  it.each([
    ['the renewed token is refused too', true],
    ['there is nothing to renew with', false],
  ])('fails as an expired sign-in when %s', async (_name, renewable) => {
    service([]);
    const { tokens, renewals } = lifecycle(renewable);
    const session = signedInSession(manifest, tokens);
    await expect(session.call(call)).rejects.toMatchObject({
      code: 'sign_in_expired',
      message: 'Test sign-in has expired; connect Test again',
    });
    // And no second renewal in the same session.
    await expect(session.call(call)).rejects.toMatchObject({ code: 'sign_in_expired' });
    expect(renewals).toEqual(renewable ? ['old'] : []);
  });

  it("takes the service's own sign of an expired token", async () => {
    fakeBridge((_name, args) =>
      answer(
        200,
        args.bearerToken === 'old' ? { ok: false, error: 'token_expired' } : { ok: true },
      ),
    );
    const { tokens } = lifecycle();
    const expired = (a: HttpAnswer) =>
      typeof a.body === 'object' && a.body !== null && 'error' in a.body;
    const session = signedInSession(manifest, tokens, expired);
    await expect(session.call(call)).resolves.toMatchObject({ body: { ok: true } });
  });
});

describe('pageThrough', () => {
  // Pages of three numbers; the service has `total` of them.
  const read = (total: number, bounds: { maxPages: number; maxItems: number }) => {
    const asked: number[] = [];
    return {
      asked,
      result: pageThrough({
        first: 0,
        fetch: async (start: number) => {
          asked.push(start);
          const items = [start, start + 1, start + 2].filter((n) => n < total);
          return { items, next: start + 3 < total ? start + 3 : undefined };
        },
        items: (page) => page.items,
        next: (page) => page.next,
        bounds,
      }),
    };
  };

  it.each([
    {
      total: 7,
      bounds: { maxPages: 10, maxItems: 100 },
      asked: [0, 3, 6],
      got: 7,
      truncated: false,
    },
    {
      total: 9,
      bounds: { maxPages: 3, maxItems: 100 },
      asked: [0, 3, 6],
      got: 9,
      truncated: false,
    },
    { total: 30, bounds: { maxPages: 2, maxItems: 100 }, asked: [0, 3], got: 6, truncated: true },
    { total: 30, bounds: { maxPages: 10, maxItems: 5 }, asked: [0, 3], got: 5, truncated: true },
    { total: 0, bounds: { maxPages: 10, maxItems: 5 }, asked: [0], got: 0, truncated: false },
  ])(
    'reads $asked of $total items with $bounds',
    async ({ total, bounds, asked, got, truncated }) => {
      const run = read(total, bounds);
      const result = await run.result;
      expect(run.asked).toEqual(asked);
      expect(result.items).toHaveLength(got);
      expect(result.truncated).toBe(truncated);
    },
  );
});
