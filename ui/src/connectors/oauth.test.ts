// The OAuth building blocks: base64url, PKCE (checked against RFC 7636's own example), state values.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { base64UrlEncode, createOAuthState, createPkcePair } from './oauth';

afterEach(() => {
  vi.restoreAllMocks();
});

const URL_SAFE = /^[A-Za-z0-9_-]+$/;

describe('base64UrlEncode', () => {
  it.each([
    { bytes: [], text: '' },
    { bytes: [0xfb, 0xff], text: '-_8' },
    { bytes: [0x66], text: 'Zg' },
    { bytes: [0x66, 0x6f], text: 'Zm8' },
    { bytes: [0x66, 0x6f, 0x6f], text: 'Zm9v' },
    { bytes: [0xff, 0xfe, 0xfd, 0xfc], text: '__79_A' },
  ])('$bytes gives "$text"', ({ bytes, text }) => {
    expect(base64UrlEncode(new Uint8Array(bytes))).toBe(text);
  });
});

describe('createPkcePair', () => {
  it('makes the verifier and S256 challenge of RFC 7636 from its example bytes', async () => {
    const example = [
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77,
      105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121,
    ];
    const random = vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T>(array: T): T => {
      (array as Uint8Array).set(example);
      return array;
    });
    expect(await createPkcePair()).toEqual({
      codeVerifier: 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk',
      codeChallenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
    });
    expect((random.mock.calls[0]?.[0] as Uint8Array).length).toBe(32);
  });

  it('draws a new verifier each time, 43 URL-safe characters with a 43-character challenge', async () => {
    const [first, second] = await Promise.all([createPkcePair(), createPkcePair()]);
    for (const pair of [first, second]) {
      expect(pair.codeVerifier).toMatch(URL_SAFE);
      expect(pair.codeVerifier).toHaveLength(43);
      expect(pair.codeChallenge).toMatch(URL_SAFE);
      expect(pair.codeChallenge).toHaveLength(43);
    }
    expect(first.codeVerifier).not.toBe(second.codeVerifier);
  });
});

describe('createOAuthState', () => {
  it('is 22 URL-safe characters, fresh every time', () => {
    const states = new Set(Array.from({ length: 20 }, createOAuthState));
    expect(states.size).toBe(20);
    for (const state of states) {
      expect(state).toMatch(URL_SAFE);
      expect(state).toHaveLength(22);
    }
  });
});
