// invokeCommand against a stand-in for the host's page-side shim.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand } from './invoke';

type Invoke = NonNullable<Window['__PELLORA__']>['invoke'];

function installBridge(invoke: Invoke) {
  const spy = vi.fn(invoke);
  window.__PELLORA__ = { invoke: spy };
  return spy;
}

afterEach(() => {
  delete window.__PELLORA__;
});

describe('invokeCommand', () => {
  it('resolves with the value the host returned, null included', async () => {
    installBridge(async (cmd) => (cmd === 'keychain_get' ? null : { code: 'c', state: 's' }));
    await expect(invokeCommand('keychain_get', { service: 's', account: 'a' })).resolves.toBeNull();
    await expect(invokeCommand('await_oauth_callback', { port: 17652 })).resolves.toEqual({
      code: 'c',
      state: 's',
    });
  });

  it('rejects with the plain error text, not an Error', async () => {
    const text =
      'invalid args `service` for command `keychain_get`: invalid type: integer `5`, expected a string';
    installBridge(() => Promise.reject(text));
    // A caller that got past the types: the host's own check answers.
    const wrong = { service: 5, account: 'a' } as unknown as { service: string; account: string };
    const outcome = await invokeCommand('keychain_get', wrong).then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(outcome).toBe(text);
    expect(outcome).not.toBeInstanceOf(Error);
  });

  it('hands name, arguments and options through unchanged', async () => {
    const spy = installBridge(async () => null);
    const args = { url: 'http://127.0.0.1:1/x', bearerToken: null };
    await invokeCommand('http_get_json', args, { headers: {} });
    expect(spy).toHaveBeenCalledWith('http_get_json', args, { headers: {} });
  });

  it('sends an empty object when no arguments are given', async () => {
    const spy = installBridge(async () => null);
    await invokeCommand('plugin:sql|close');
    expect(spy.mock.calls[0]?.[1]).toEqual({});
  });

  it('rejects with a text when the page has no bridge', async () => {
    await expect(invokeCommand('plugin:sql|close')).rejects.toBeTypeOf('string');
  });

  it('is checked against the command table at compile time', () => {
    // Never run: the type check of the build fails if any line below stops being an error.
    const unchecked = () => {
      // @ts-expect-error not a host command
      void invokeCommand('keychain_list', {});
      // @ts-expect-error a credential call needs its account
      void invokeCommand('keychain_get', { service: 's' });
      // @ts-expect-error the port is a number
      void invokeCommand('await_oauth_callback', { port: '17652' });
      // @ts-expect-error arguments are required where any of them is
      void invokeCommand('http_get_json');
      // The result type follows the name.
      const secret: Promise<string | null> = invokeCommand('keychain_get', {
        service: 's',
        account: 'a',
      });
      // @ts-expect-error a load answers the database key, not a count
      const count: Promise<number> = invokeCommand('plugin:sql|load', { db: 'sqlite:pellora.db' });
      return [secret, count];
    };
    expect(typeof unchecked).toBe('function');
  });
});
