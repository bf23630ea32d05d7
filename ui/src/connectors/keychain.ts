// The credential store as the connectors use it, and reading a connector's token record from it.
import { invokeCommand } from '../bridge/invoke';

export const TOKEN_ACCOUNT = 'oauth-token';

export async function keychainSet(service: string, account: string, secret: string): Promise<void> {
  await invokeCommand('keychain_set', { service, account, secret });
}

// The stored text, or null when there is no entry.
export async function keychainGet(service: string, account: string): Promise<string | null> {
  return invokeCommand('keychain_get', { service, account });
}

export async function keychainDelete(service: string, account: string): Promise<void> {
  await invokeCommand('keychain_delete', { service, account });
}

// The connector's stored token record as parsed JSON, or null when nothing is stored. A text that
// is not JSON fails every read until the user connects again; the connector checks the shape.
export async function readStoredToken(service: string, displayName: string): Promise<unknown> {
  const text = await keychainGet(service, TOKEN_ACCOUNT);
  if (text === null || text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw unreadableToken(displayName);
  }
}

export function unreadableToken(displayName: string): Error {
  return new Error(`The saved ${displayName} sign-in cannot be read; connect ${displayName} again`);
}

export async function storeTokenRecord(service: string, record: object): Promise<void> {
  await keychainSet(service, TOKEN_ACCOUNT, JSON.stringify(record));
}
