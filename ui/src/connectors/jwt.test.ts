// Reading an ID token's payload: base64url without padding, UTF-8 claims, and what is refused.
import { describe, expect, it } from 'vitest';
import { decodeJwtPayload } from './jwt';

// A token as a provider would send it: header.payload.signature, each part unpadded base64url.
function token(payload: string): string {
  const encoded = Buffer.from(payload, 'utf8')
    .toString('base64')
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
  return `eyJhbGciOiJSUzI1NiJ9.${encoded}.c2lnbmF0dXJl`;
}

describe('decodeJwtPayload', () => {
  it.each([
    { name: 'plain claims', payload: '{"name":"Ada"}', claims: { name: 'Ada' } },
    {
      name: 'non-ASCII name, read as UTF-8',
      payload: '{"name":"Zoë Ñúñez 漢字"}',
      claims: { name: 'Zoë Ñúñez 漢字' },
    },
    // Bytes whose base64 holds "+" and "/", sent as "-" and "_".
    { name: 'base64url alphabet', payload: '{"n":"?>>???"}', claims: { n: '?>>???' } },
    { name: 'one padding character missing', payload: '{"a":1}', claims: { a: 1 } },
    { name: 'two padding characters missing', payload: '{"ab":1}', claims: { ab: 1 } },
  ])('decodes $name', ({ payload, claims }) => {
    expect(decodeJwtPayload(token(payload))).toEqual(claims);
  });

  it('only the second piece is read; a signature-less token still decodes', () => {
    expect(decodeJwtPayload(token('{"sub":"1"}').split('.').slice(0, 2).join('.'))).toEqual({
      sub: '1',
    });
  });

  it.each([
    { name: 'no dot', text: 'eyJhbGciOiJub25lIn0', error: 'Malformed JWT: no payload segment' },
    {
      name: 'empty payload',
      text: 'header..signature',
      error: 'Malformed JWT: no payload segment',
    },
    { name: 'empty token', text: '', error: 'Malformed JWT: no payload segment' },
    { name: 'not base64', text: 'h.a!b.s', error: 'Malformed JWT: the payload is not base64url' },
    {
      name: 'impossible length',
      text: 'h.abcde.s',
      error: 'Malformed JWT: the payload is not base64url',
    },
    // 0xC3 0x28: a broken two-byte sequence.
    { name: 'not UTF-8', text: 'h.wyg.s', error: 'Malformed JWT: the payload is not UTF-8 text' },
    { name: 'not JSON', text: token('not json'), error: 'Malformed JWT: the payload is not JSON' },
    {
      name: 'JSON but not an object',
      text: token('["a"]'),
      error: 'Malformed JWT: the payload is not a JSON object',
    },
  ])('refuses $name', ({ text, error }) => {
    expect(() => decodeJwtPayload(text)).toThrow(new Error(error));
  });
});
