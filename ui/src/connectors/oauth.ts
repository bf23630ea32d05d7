// OAuth building blocks shared by the connectors: unpadded base64url, the PKCE pair, the state value.
import type { PkcePair } from './types';

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function randomBytes(count: number): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(count));
}

// S256: the challenge is the digest of the verifier's text, not of the random bytes behind it.
export async function createPkcePair(): Promise<PkcePair> {
  const codeVerifier = base64UrlEncode(randomBytes(32));
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(codeVerifier));
  return { codeVerifier, codeChallenge: base64UrlEncode(new Uint8Array(digest)) };
}

// A fresh one for every sign-in: it ties the redirect to the sign-in that sent the browser away.
export function createOAuthState(): string {
  return base64UrlEncode(randomBytes(16));
}
