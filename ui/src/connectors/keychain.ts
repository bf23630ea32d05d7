// The credential store as the connectors use it: one entry per service and account.
import { invokeCommand } from '../bridge/invoke';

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
