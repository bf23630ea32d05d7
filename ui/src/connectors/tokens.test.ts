// A sign-in's renewal: one per refresh token whoever asks for it, and none when the keyring already
// holds a record renewed by someone else.
import { describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test-support/fakeBridge';
import { testConnector } from '../test-support/connectors';
import { tokenLifecycle, type TokenRecord } from './tokens';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const soon = () => new Date(Date.now() + 30_000).toISOString();
const later = () => new Date(Date.now() + 3_600_000).toISOString();

// The keyring holding `stored`, and a provider that takes each refresh token once; the log is
// what the provider was asked for and what was written.
function signIn(stored: TokenRecord) {
  let secret = JSON.stringify(stored);
  const log: string[] = [];
  fakeBridge((name, args) => {
    if (name === 'keychain_get') return secret;
    if (name === 'keychain_set') {
      secret = String(args.secret);
      log.push(`stored ${(JSON.parse(secret) as TokenRecord).accessToken}`);
    }
    return null;
  });
  const spent = new Set<string>();
  const lifecycle = tokenLifecycle<TokenRecord>(testConnector('chat').manifest, {
    parse: (value) => value as TokenRecord,
    async renew(_record, refreshToken) {
      log.push(`renew with ${refreshToken}`);
      if (spent.has(refreshToken)) throw new Error(`${refreshToken} was spent`);
      spent.add(refreshToken);
      return { accessToken: `after ${refreshToken}`, refreshToken: 'rt-2', expiresAt: later() };
    },
  });
  return { lifecycle, log };
}

describe('renewing a sign-in', () => {
  it('a refresh and a renewal after a refusal, side by side with one refresh token, renew once', async () => {
    const held = { accessToken: 'at-1', refreshToken: 'rt-1', expiresAt: soon() };
    const { lifecycle, log } = signIn(held);
    const [fresh, renewed] = await Promise.all([lifecycle.fresh(held), lifecycle.renew(held)]);
    expect(log).toEqual(['renew with rt-1', 'stored after rt-1']);
    expect([fresh.accessToken, renewed?.accessToken]).toEqual(['after rt-1', 'after rt-1']);
  });

  it('a record renewed by someone else since it was read is used, its refresh token not spent again', async () => {
    const newer = { accessToken: 'at-2', refreshToken: 'rt-2', expiresAt: later() };
    const { lifecycle, log } = signIn(newer);
    const held = { accessToken: 'at-1', refreshToken: 'rt-1', expiresAt: soon() };
    expect(await lifecycle.fresh(held)).toEqual(newer);
    expect(await lifecycle.renew(held)).toEqual(newer);
    expect(log).toEqual([]);
  });
});
