// Reading a JSON Web Token's payload. Nothing is verified: the token comes straight from the token
// endpoint over the connection we opened, and only its account label is read.
import { isRecord, type JsonRecord } from './json';

function base64UrlDecode(piece: string): Uint8Array {
  let base64 = piece.replace(/-/g, '+').replace(/_/g, '/');
  while (base64.length % 4 !== 0) base64 += '=';
  let binary: string;
  try {
    binary = atob(base64);
  } catch {
    throw new Error('Malformed JWT: the payload is not base64url');
  }
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function decodeJwtPayload(token: string): JsonRecord {
  const piece = token.split('.')[1];
  if (!piece) throw new Error('Malformed JWT: no payload segment');
  const bytes = base64UrlDecode(piece);
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new Error('Malformed JWT: the payload is not UTF-8 text');
  }
  let payload: unknown;
  try {
    payload = JSON.parse(text);
  } catch {
    throw new Error('Malformed JWT: the payload is not JSON');
  }
  // Claims are always an object; anything else would make every claim read fail later instead.
  if (!isRecord(payload)) throw new Error('Malformed JWT: the payload is not a JSON object');
  return payload;
}
