// The background script's stand-ins for URL, URLSearchParams, atob and TextDecoder, each checked against Node's own on the inputs the sync gives them and on hostile ones.
import { atob as realAtob } from 'node:buffer';
import { URL as RealURL, URLSearchParams as RealSearchParams } from 'node:url';
import { TextDecoder as RealTextDecoder } from 'node:util';
import { describe, expect, it } from 'vitest';
import { standIns } from './globals';

const outcome = (run: () => unknown): unknown => {
  try {
    return { value: run() };
  } catch (error) {
    return { throws: (error as Error).name };
  }
};

describe('URLSearchParams', () => {
  it.each([
    [[['query', '<@U0123ABCD>']]],
    [[['$filter', 'receivedDateTime ge 1900-01-01T00:00:00Z and isRead eq false']]],
    [
      [
        ['jql', 'text ~ currentUser() ORDER BY updated DESC'],
        ['fields', 'summary,status'],
      ],
    ],
    [
      [
        ['cql', 'mention = currentUser() & "x"'],
        ['expand', 'content.history'],
      ],
    ],
    [[['s', "é ~!*'()-._ 😀 a+b=c&d%"]]],
    [[['lone', 'a\uD800b']]],
  ])('writes %j as a browser does', (pairs) => {
    const pairList = pairs as [string, string][];
    expect(new standIns.URLSearchParams(pairList).toString()).toBe(
      new RealSearchParams(pairList).toString(),
    );
  });

  it.each([
    'thread_ts=1712345678.000100&cid=C0123',
    'a=1&a=2&b',
    'q=a+b%20c&e=%C3%A9&bad=%zz&broken=%FF&x=%',
    '?&=empty&&name=',
  ])('reads %s as a browser does', (query) => {
    const mine = new standIns.URLSearchParams(query);
    const real = new RealSearchParams(query);
    expect([...mine]).toEqual([...real]);
    for (const name of ['thread_ts', 'a', 'q', 'e', 'bad', 'broken', 'x', '', 'name', 'none']) {
      expect(mine.get(name)).toBe(real.get(name));
      expect(mine.getAll(name)).toEqual(real.getAll(name));
    }
  });

  it('sets a name once in the place of its first pair, as a browser does', () => {
    const mine = new standIns.URLSearchParams('a=1&b=2&a=3');
    const real = new RealSearchParams('a=1&b=2&a=3');
    mine.set('a', 'x y');
    real.set('a', 'x y');
    mine.set('c', '4');
    real.set('c', '4');
    expect(mine.toString()).toBe(real.toString());
  });
});

describe('URL', () => {
  const parts = (url: { origin: string; host: string; pathname: string; search: string }) => ({
    origin: url.origin,
    host: url.host,
    pathname: url.pathname,
    search: url.search,
  });

  it.each([
    'https://graph.microsoft.com/v1.0',
    'https://graph.microsoft.com/v1.0/me/mailFolders/inbox/messages?%24skip=50&%24top=50',
    'http://127.0.0.1:17702/v1.0/me/messages?$skip=50',
    'HTTPS://Graph.Microsoft.com:443/v1.0/../beta/x',
    'https://graph.microsoft.com/v1.0/%2e%2E/x/./y/.',
    'https://graph.microsoft.com@evil.example/v1.0/me',
    'https://user:pw@graph.microsoft.com:8443/v1.0#frag',
    'https:\\\\graph.microsoft.com\\v1.0\\me',
    'https:///graph.microsoft.com/v1.0',
    '  https://graph.microsoft.com/v1.0/a b<c>?q=a b"c\n ',
    'about:blank',
  ])('reads %j as a browser does', (address) => {
    const mine = outcome(() => parts(new standIns.URL(address)));
    const real = outcome(() => parts(new RealURL(address)));
    expect(mine).toEqual(real);
  });

  it.each([
    'not an address',
    'https://',
    'https://gra ph.example/',
    'https://host:99999/',
    '/v1.0',
  ])('refuses %j as a browser does', (address) => {
    expect(() => new RealURL(address)).toThrow(TypeError);
    expect(() => new standIns.URL(address)).toThrow(TypeError);
  });
});

describe('atob and TextDecoder', () => {
  it.each([
    'eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJhZGFAZXhhbXBsZS5jb20ifQ',
    'eyJuYW1lIjoiw4lsb2RpZSJ9',
    'YQ==',
    'YQ',
    ' Y W J j ',
    'YQ=',
    'Y',
    'YQ==YQ==',
    'a-b_',
  ])('decodes %j as a browser does', (text) => {
    expect(outcome(() => standIns.atob(text))).toEqual(outcome(() => realAtob(text)));
  });

  it.each([
    [[0x68, 0xc3, 0xa9, 0xe2, 0x82, 0xac, 0xf0, 0x9f, 0x98, 0x80]],
    [[0xef, 0xbb, 0xbf, 0x61]],
    [[0xc0, 0x80]],
    [[0xed, 0xa0, 0x80]],
    [[0xe2, 0x82]],
    [[0xf4, 0x90, 0x80, 0x80, 0x61]],
    [[0xff, 0x61, 0xc3]],
  ])('reads the bytes %j as a browser does, fatal or not', (bytes) => {
    const input = Uint8Array.from(bytes);
    for (const fatal of [false, true]) {
      const mine = outcome(() => new standIns.TextDecoder('utf-8', { fatal }).decode(input));
      const real = outcome(() => new RealTextDecoder('utf-8', { fatal }).decode(input));
      expect(mine).toEqual(real);
    }
  });
});
