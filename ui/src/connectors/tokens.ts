// One OAuth token life cycle for every connector: the stored record read and checked, refreshed
// within the margin, the rotated tokens stored, and a token endpoint's refusal put into words.
import { ConnectorError } from './errors';
import { filledTextAt, isRecord } from './json';
import { keychainDelete, keychainGet, keychainSet } from './keychain';
import type { ConnectorManifest } from './manifest';
import { expiryFromNow, msUntil } from './tokenExpiry';

export const TOKEN_ACCOUNT = 'oauth-token';
// Refresh this long before expiry, so a token does not run out between the check and its use.
export const REFRESH_MARGIN_MS = 60_000;

// The credential store's service that holds a source's token record.
export function tokenService(manifest: ConnectorManifest): string {
  return `pellora-${manifest.id}`;
}

// What every stored record holds; a source whose tokens expire also keeps when, and how to renew.
export interface TokenRecord {
  accessToken: string;
  // ISO 8601 UTC with milliseconds; a text that is no time counts as expired.
  expiresAt?: string;
  refreshToken?: string;
}

export interface TokenRules<R extends TokenRecord> {
  // The stored JSON as a record, or undefined when it lacks what every call needs.
  parse(stored: unknown): R | undefined;
  // Asks the provider for new tokens with the refresh token; absent for a source whose tokens do
  // not expire. Rejects with the provider's refusal; nothing is stored then.
  renew?(record: R, refreshToken: string): Promise<R>;
}

export interface TokenLifecycle<R extends TokenRecord> {
  // The stored record, or null when none is stored. A record that cannot be read fails every read
  // until the user connects again.
  read(): Promise<R | null>;
  // The stored record, or a "not connected" failure.
  signedIn(): Promise<R>;
  // The record with an access token that outlasts the margin: renewed and stored when it runs out
  // sooner and a refresh token is at hand; as it is otherwise, for the service to refuse.
  fresh(record: R): Promise<R>;
  // Renewed and stored now, whatever its expiry says: for a token the service has refused.
  // Undefined when the source cannot renew or the record holds no refresh token.
  renew(record: R): Promise<R | undefined>;
  store(record: R): Promise<void>;
  forget(): Promise<void>;
}

export function unreadableSignIn(manifest: ConnectorManifest): ConnectorError {
  const name = manifest.displayName;
  return new ConnectorError(
    'sign_in_expired',
    `The saved ${name} sign-in cannot be read; connect ${name} again`,
  );
}

export function tokenLifecycle<R extends TokenRecord>(
  manifest: ConnectorManifest,
  rules: TokenRules<R>,
): TokenLifecycle<R> {
  const service = tokenService(manifest);
  const read = async (): Promise<R | null> => {
    const text = await keychainGet(service, TOKEN_ACCOUNT);
    if (text === null || text === '') return null;
    let stored: unknown;
    try {
      stored = JSON.parse(text);
    } catch {
      throw unreadableSignIn(manifest);
    }
    const record = rules.parse(stored);
    if (record === undefined) throw unreadableSignIn(manifest);
    return record;
  };
  const store = async (record: R): Promise<void> => {
    await keychainSet(service, TOKEN_ACCOUNT, JSON.stringify(record));
  };
  // Renewals in flight, by the refresh token they spend. Providers take a refresh token once: a
  // second renewal with it is refused as an expired sign-in, so whoever else holds the token
  // shares the one renewal.
  const renewals = new Map<string, Promise<R>>();
  const renewOnce = (
    record: R,
    refreshToken: string,
    renew: NonNullable<TokenRules<R>['renew']>,
  ) => {
    const joined = renewals.get(refreshToken);
    if (joined) return joined;
    const run = (async () => {
      // A record read before another sync renewed it holds a token that may be spent already: the
      // stored one is the newer.
      const stored = await read();
      if (
        stored !== null &&
        (stored.refreshToken !== refreshToken || stored.accessToken !== record.accessToken)
      ) {
        return stored;
      }
      const renewed = await renew(record, refreshToken);
      await store(renewed);
      return renewed;
    })().finally(() => {
      if (renewals.get(refreshToken) === run) renewals.delete(refreshToken);
    });
    renewals.set(refreshToken, run);
    return run;
  };
  return {
    read,
    async signedIn() {
      const record = await read();
      if (record === null) {
        throw new ConnectorError('not_connected', `${manifest.displayName} is not connected`);
      }
      return record;
    },
    async fresh(record) {
      const { renew } = rules;
      const refreshToken = record.refreshToken;
      if (!renew || !refreshToken || msUntil(record.expiresAt) > REFRESH_MARGIN_MS) return record;
      return renewOnce(record, refreshToken, renew);
    },
    async renew(record) {
      const { renew } = rules;
      const refreshToken = record.refreshToken;
      if (!renew || !refreshToken) return undefined;
      return renewOnce(record, refreshToken, renew);
    },
    store,
    forget: () => keychainDelete(service, TOKEN_ACCOUNT),
  };
}

// What a token endpoint granted. `refreshToken` is the reply's own: absent when it sent none.
export interface TokenGrant {
  accessToken: string;
  refreshToken: string | undefined;
  expiresAt: string;
}

// A token endpoint's refusal: its description, else its code, else `failureText`. A grant refused
// as invalid means the user must sign in again.
export function tokenRefusal(reply: unknown, failureText: string): ConnectorError {
  const providerCode = filledTextAt(reply, 'error');
  const description = filledTextAt(reply, 'error_description');
  const text = description ?? providerCode ?? failureText;
  if (description === undefined && providerCode === undefined) {
    return new ConnectorError('bad_answer', text);
  }
  const code = providerCode === 'invalid_grant' ? 'sign_in_expired' : 'provider_error';
  return new ConnectorError(code, text, providerCode);
}

// The grant in a token endpoint's reply, or its refusal. Some endpoints send `expires_in` as a
// text; a reply without a usable one gets an hour.
export function readGrant(reply: unknown, failureText: string): TokenGrant {
  const accessToken = filledTextAt(reply, 'access_token');
  if (!accessToken) throw tokenRefusal(reply, failureText);
  return {
    accessToken,
    refreshToken: filledTextAt(reply, 'refresh_token'),
    expiresAt: expiryFromNow(isRecord(reply) ? reply.expires_in : undefined),
  };
}

export function refreshFailedText(manifest: ConnectorManifest): string {
  return `Failed to refresh the ${manifest.displayName} connection`;
}
