// The few browser globals the sync reaches that a bare JavaScript engine lacks: URL, URLSearchParams, atob and TextDecoder, each only as far as the connectors use it.

// The connectors reach these while syncing: query strings are built with URLSearchParams, Graph's
// next link is checked with URL, and a refreshed Outlook sign-in's ID token is read with atob and
// TextDecoder. The window has the real ones; each stand-in is installed only where one is missing.

// Lone surrogates become U+FFFD, as a USVString argument would.
function wellFormed(text: string): string {
  return text.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g, (unit) =>
    unit.length === 2 ? unit : '\uFFFD',
  );
}

// UTF-8 to text as the Encoding Standard decodes it: each malformed sequence is one U+FFFD, or,
// when fatal, a TypeError.
function decodeUtf8(bytes: Uint8Array, fatal: boolean): string {
  let out = '';
  let i = 0;
  const bad = (): void => {
    if (fatal) throw new TypeError('The encoded data was not valid UTF-8');
    out += '\uFFFD';
  };
  while (i < bytes.length) {
    const first = bytes[i++] ?? 0;
    if (first < 0x80) {
      out += String.fromCharCode(first);
      continue;
    }
    let needed: number;
    let point: number;
    let lower = 0x80;
    let upper = 0xbf;
    if (first >= 0xc2 && first <= 0xdf) {
      needed = 1;
      point = first & 0x1f;
    } else if (first >= 0xe0 && first <= 0xef) {
      needed = 2;
      point = first & 0x0f;
      if (first === 0xe0) lower = 0xa0;
      if (first === 0xed) upper = 0x9f;
    } else if (first >= 0xf0 && first <= 0xf4) {
      needed = 3;
      point = first & 0x07;
      if (first === 0xf0) lower = 0x90;
      if (first === 0xf4) upper = 0x8f;
    } else {
      bad();
      continue;
    }
    let complete = true;
    for (let n = 0; n < needed; n++) {
      const next = bytes[i];
      if (next === undefined || next < lower || next > upper) {
        // The byte that broke the sequence starts the next one.
        complete = false;
        break;
      }
      point = (point << 6) | (next & 0x3f);
      lower = 0x80;
      upper = 0xbf;
      i++;
    }
    if (complete) out += String.fromCodePoint(point);
    else bad();
  }
  return out;
}

function encodeUtf8(text: string): number[] {
  const bytes: number[] = [];
  for (const c of wellFormed(text)) {
    const point = c.codePointAt(0) ?? 0;
    if (point < 0x80) bytes.push(point);
    else if (point < 0x800) bytes.push(0xc0 | (point >> 6), 0x80 | (point & 0x3f));
    else if (point < 0x10000) {
      bytes.push(0xe0 | (point >> 12), 0x80 | ((point >> 6) & 0x3f), 0x80 | (point & 0x3f));
    } else {
      bytes.push(
        0xf0 | (point >> 18),
        0x80 | ((point >> 12) & 0x3f),
        0x80 | ((point >> 6) & 0x3f),
        0x80 | (point & 0x3f),
      );
    }
  }
  return bytes;
}

const hexByte = (b: number): string => `%${b.toString(16).toUpperCase().padStart(2, '0')}`;

class TextDecoderStandIn {
  readonly encoding = 'utf-8';
  readonly fatal: boolean;
  readonly ignoreBOM: boolean;

  constructor(label = 'utf-8', options: { fatal?: boolean; ignoreBOM?: boolean } = {}) {
    if (!['utf-8', 'utf8', 'unicode-1-1-utf-8'].includes(label.trim().toLowerCase())) {
      throw new RangeError(`The encoding "${label}" is not supported here`);
    }
    this.fatal = options.fatal === true;
    this.ignoreBOM = options.ignoreBOM === true;
  }

  decode(input?: ArrayBuffer | ArrayBufferView): string {
    const bytes =
      input === undefined
        ? new Uint8Array(0)
        : ArrayBuffer.isView(input)
          ? new Uint8Array(input.buffer, input.byteOffset, input.byteLength)
          : new Uint8Array(input);
    const text = decodeUtf8(bytes, this.fatal);
    return !this.ignoreBOM && text.startsWith('\uFEFF') ? text.slice(1) : text;
  }
}

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

// The forgiving base64 decode: white space is ignored, padding optional, anything else refused.
function atobStandIn(data: string): string {
  let text = String(data).replace(/[\t\n\f\r ]/g, '');
  if (text.length % 4 === 0) text = text.replace(/==?$/, '');
  if (text.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(text)) {
    const error = new Error('The string to be decoded is not correctly encoded.');
    error.name = 'InvalidCharacterError';
    throw error;
  }
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (const c of text) {
    buffer = (buffer << 6) | BASE64.indexOf(c);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += String.fromCharCode((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The form encoding's bytes that stay as they are; a space is "+", every other byte "%XX".
function formEncode(text: string): string {
  return encodeUtf8(text)
    .map((b) => {
      const c = String.fromCharCode(b);
      if (/[A-Za-z0-9*\-._]/.test(c)) return c;
      return b === 0x20 ? '+' : hexByte(b);
    })
    .join('');
}

// Percent escapes become bytes and the bytes UTF-8 text; a "%" that starts no escape stays.
function percentDecode(text: string): string {
  const bytes: number[] = [];
  for (let i = 0; i < text.length;) {
    const escape = /^%[0-9A-Fa-f]{2}/.exec(text.slice(i, i + 3));
    if (escape) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 3;
    } else {
      const point = text.codePointAt(i) ?? 0;
      const c = String.fromCodePoint(point);
      bytes.push(...encodeUtf8(c));
      i += c.length;
    }
  }
  return decodeUtf8(Uint8Array.from(bytes), false);
}

type SearchInit = string | Iterable<readonly [string, string]> | Record<string, string>;

class URLSearchParamsStandIn {
  #pairs: [string, string][] = [];

  constructor(init: SearchInit = '') {
    if (typeof init === 'string') {
      for (const piece of (init.startsWith('?') ? init.slice(1) : init).split('&')) {
        if (piece === '') continue;
        const at = piece.indexOf('=');
        const [name, value] = at < 0 ? [piece, ''] : [piece.slice(0, at), piece.slice(at + 1)];
        this.#pairs.push([
          percentDecode(name.replace(/\+/g, ' ')),
          percentDecode(value.replace(/\+/g, ' ')),
        ]);
      }
    } else if (Symbol.iterator in init) {
      for (const pair of init) {
        if (pair.length !== 2) throw new TypeError('A search parameter is a name and a value');
        this.#pairs.push([wellFormed(String(pair[0])), wellFormed(String(pair[1]))]);
      }
    } else {
      for (const [name, value] of Object.entries(init)) {
        this.#pairs.push([wellFormed(name), wellFormed(String(value))]);
      }
    }
  }

  get size(): number {
    return this.#pairs.length;
  }

  append(name: string, value: string): void {
    this.#pairs.push([wellFormed(String(name)), wellFormed(String(value))]);
  }

  delete(name: string): void {
    this.#pairs = this.#pairs.filter(([n]) => n !== name);
  }

  get(name: string): string | null {
    return this.#pairs.find(([n]) => n === name)?.[1] ?? null;
  }

  getAll(name: string): string[] {
    return this.#pairs.filter(([n]) => n === name).map(([, v]) => v);
  }

  has(name: string): boolean {
    return this.#pairs.some(([n]) => n === name);
  }

  // The first pair of the name takes the value, the others go.
  set(name: string, value: string): void {
    const first = this.#pairs.findIndex(([n]) => n === name);
    const pair: [string, string] = [wellFormed(String(name)), wellFormed(String(value))];
    if (first < 0) {
      this.#pairs.push(pair);
      return;
    }
    this.#pairs = this.#pairs.filter(([n], i) => i <= first || n !== name);
    this.#pairs[first] = pair;
  }

  forEach(callback: (value: string, name: string, params: this) => void): void {
    for (const [name, value] of [...this.#pairs]) callback(value, name, this);
  }

  entries(): IterableIterator<[string, string]> {
    return this.#pairs.map(([n, v]): [string, string] => [n, v])[Symbol.iterator]();
  }

  [Symbol.iterator](): IterableIterator<[string, string]> {
    return this.entries();
  }

  toString(): string {
    return this.#pairs.map(([n, v]) => `${formEncode(n)}=${formEncode(v)}`).join('&');
  }
}

const DEFAULT_PORTS: Readonly<Record<string, string>> = {
  'http:': '80',
  'https:': '443',
  'ws:': '80',
  'wss:': '443',
  'ftp:': '21',
};

// Control characters, space, non-ASCII and the part's own reserved characters are escaped; an
// escape already there stays.
function escapePart(text: string, reserved: RegExp): string {
  return [...text]
    .map((c) =>
      c.charCodeAt(0) <= 0x20 || c.charCodeAt(0) >= 0x7f || reserved.test(c)
        ? encodeUtf8(c).map(hexByte).join('')
        : c,
    )
    .join('');
}

// "." and ".." segments (escaped dots too) resolved, as a browser sends the path.
function resolveDots(path: string): string {
  const segments = path.split('/').slice(1);
  const out: string[] = [];
  segments.forEach((segment, i) => {
    const last = i === segments.length - 1;
    const dots = segment.replace(/%2e/gi, '.');
    if (dots === '..') {
      out.pop();
      if (last) out.push('');
    } else if (dots === '.') {
      if (last) out.push('');
    } else {
      out.push(segment);
    }
  });
  return `/${out.join('/')}`;
}

// Absolute addresses only, of the special schemes (http, https and the like) or with an opaque
// path ("about:blank"): the sync never resolves one against a base. An address it cannot read
// throws a TypeError, as the real constructor does.
class URLStandIn {
  readonly protocol: string;
  readonly username: string = '';
  readonly password: string = '';
  readonly hostname: string = '';
  readonly port: string = '';
  readonly pathname: string;
  readonly search: string;
  readonly hash: string;

  constructor(address: string | URLStandIn, base?: string | URLStandIn) {
    if (base !== undefined) throw new TypeError('Relative addresses are not read here');
    const text = String(address)
      .replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '')
      .replace(/[\t\n\r]/g, '');
    const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text);
    if (!scheme) throw new TypeError(`Invalid URL: ${text}`);
    this.protocol = `${(scheme[1] ?? '').toLowerCase()}:`;
    const special = this.protocol in DEFAULT_PORTS;
    let rest = text.slice(scheme[0].length);

    const hashAt = rest.indexOf('#');
    this.hash = hashAt < 0 || hashAt === rest.length - 1 ? '' : rest.slice(hashAt);
    if (hashAt >= 0) rest = rest.slice(0, hashAt);
    const queryAt = rest.indexOf('?');
    this.search = queryAt < 0 || queryAt === rest.length - 1 ? '' : rest.slice(queryAt);
    if (queryAt >= 0) rest = rest.slice(0, queryAt);
    this.hash = escapePart(this.hash, /["<>`]/);
    this.search = escapePart(this.search, special ? /["#<>']/ : /["#<>]/);

    if (special) rest = rest.replace(/\\/g, '/');
    const authority = special ? /^\/*([^/]*)(.*)$/s.exec(rest) : /^\/\/([^/]*)(.*)$/s.exec(rest);
    if (!authority) {
      // An opaque path: "about:blank", "mailto:…".
      this.pathname = escapePart(rest, /$^/);
      return;
    }
    const [, hostPart = '', path = ''] = authority;
    const userAt = hostPart.lastIndexOf('@');
    if (userAt >= 0) {
      const [user = '', ...password] = hostPart.slice(0, userAt).split(':');
      this.username = escapePart(user, /["#<>?`{}/:;=@[\\\]^|]/);
      this.password = escapePart(password.join(':'), /["#<>?`{}/:;=@[\\\]^|]/);
    }
    const host = /^(\[[0-9A-Fa-f:.]+\]|[^:]*)(?::(\d*))?$/.exec(hostPart.slice(userAt + 1));
    const name = (host?.[1] ?? '').toLowerCase();
    if (!host || (special && !/^(\[[0-9a-f:.]+\]|[a-z0-9_.-]+)$/.test(name))) {
      throw new TypeError(`Invalid URL: ${text}`);
    }
    const port = host[2] ?? '';
    if (port !== '' && Number(port) > 65535) throw new TypeError(`Invalid URL: ${text}`);
    this.hostname = name;
    this.port =
      port === '' || Number(port) === Number(DEFAULT_PORTS[this.protocol])
        ? ''
        : String(Number(port));
    const escaped = escapePart(path, /["#<>?`{}]/);
    this.pathname = special ? resolveDots(escaped === '' ? '/' : escaped) : escaped;
  }

  get host(): string {
    return this.port === '' ? this.hostname : `${this.hostname}:${this.port}`;
  }

  get origin(): string {
    return this.protocol in DEFAULT_PORTS && this.protocol !== 'ftp:'
      ? `${this.protocol}//${this.host}`
      : 'null';
  }

  get href(): string {
    const user =
      this.username === '' && this.password === ''
        ? ''
        : `${this.username}${this.password === '' ? '' : `:${this.password}`}@`;
    const authority =
      this.hostname === '' && !(this.protocol in DEFAULT_PORTS) ? '' : `//${user}${this.host}`;
    return `${this.protocol}${authority}${this.pathname}${this.search}${this.hash}`;
  }

  toString(): string {
    return this.href;
  }

  toJSON(): string {
    return this.href;
  }
}

export function installMissingGlobals(): void {
  const g = globalThis as Record<string, unknown>;
  const missing = (name: string, value: unknown): void => {
    if (g[name] === undefined) {
      Object.defineProperty(g, name, { value, writable: true, configurable: true });
    }
  };
  missing('URL', URLStandIn);
  missing('URLSearchParams', URLSearchParamsStandIn);
  missing('TextDecoder', TextDecoderStandIn);
  missing('atob', atobStandIn);
}

// For the tests, which check each against the real one.
export const standIns = {
  URL: URLStandIn,
  URLSearchParams: URLSearchParamsStandIn,
  TextDecoder: TextDecoderStandIn,
  atob: atobStandIn,
};
