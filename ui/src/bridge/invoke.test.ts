// invokeCommand and invokeResult against a stand-in for the host's page-side shim.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ERROR_CODES, type ErrorCode } from './errors';
import { invokeCommand, invokeResult, type CommandOutcome } from './invoke';

type Bridge = NonNullable<Window['__PELLORA__']>;
type Invoke = Bridge['invoke'];
type Call = NonNullable<Bridge['call']>;

function installBridge(invoke: Invoke) {
  const spy = vi.fn(invoke);
  window.__PELLORA__ = { invoke: spy };
  return spy;
}

function installCall(call: Call) {
  const spy = vi.fn(call);
  window.__PELLORA__ = { invoke: () => Promise.reject('invoke is not used here'), call: spy };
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

describe('invokeResult', () => {
  it('resolves with the value the host returned, null included', async () => {
    installCall(async (cmd) =>
      cmd === 'keychain_get' ? { ok: true, value: null } : { ok: true, value: [1, 7] },
    );
    await expect(invokeResult('keychain_get', { service: 's', account: 'a' })).resolves.toEqual({
      ok: true,
      value: null,
    });
    const row: CommandOutcome<'plugin:sql|execute'> = await invokeResult('plugin:sql|execute', {
      db: 'sqlite:pellora.db',
      query: 'DELETE FROM mentions',
      values: [],
    });
    expect(row).toEqual({ ok: true, value: [1, 7] });
  });

  it('resolves a failure with the text invokeCommand rejects with and its code', async () => {
    const failures: [string, string, ErrorCode][] = [
      ['Keychain_get', 'Command Keychain_get not found', 'command.not_found'],
      [
        'plugin:window|close',
        'Command plugin:window|close not allowed by ACL',
        'command.not_allowed',
      ],
      [
        'keychain_get',
        'invalid args `service` for command `keychain_get`: invalid type: integer `5`, expected a string',
        'args.invalid',
      ],
      ['plugin:opener|open_url', 'Not allowed to open url https://example.com/', 'url.not_allowed'],
      ['http_get_json', 'Request failed with status 429 Too Many Requests', 'http.status'],
      ['plugin:sql|execute', 'database is locked', 'store.busy'],
      ['await_oauth_callback', 'Sign-in cancelled', 'oauth.cancelled'],
    ];
    for (const [name, error, code] of failures) {
      installCall(async () => ({ ok: false, error, code }));
      // Names outside the typed table reach the host through a caller that got past the types.
      const outcome = await invokeResult(name as 'keychain_get', { service: 's', account: 'a' });
      expect(outcome, name).toEqual({ ok: false, error, code });
    }
  });

  it('keeps the words of a code this page does not know and calls it internal', async () => {
    installCall(async () => ({ ok: false, error: 'something new', code: 'store.haunted' }));
    await expect(invokeResult('plugin:sql|close')).resolves.toEqual({
      ok: false,
      error: 'something new',
      code: 'internal',
    });
  });

  it('answers bridge.unavailable without a bridge, without call, or when call fails', async () => {
    const unavailable = {
      ok: false,
      error: 'The host bridge is not available',
      code: 'bridge.unavailable',
    };
    await expect(invokeResult('plugin:sql|close')).resolves.toEqual(unavailable);
    installBridge(async () => null);
    await expect(invokeResult('plugin:sql|close')).resolves.toEqual(unavailable);
    installCall(() => Promise.reject('the page went away'));
    await expect(invokeResult('plugin:sql|close')).resolves.toEqual({
      ok: false,
      error: 'the page went away',
      code: 'bridge.unavailable',
    });
  });

  it('hands name, arguments and options through, and an empty object for none', async () => {
    const spy = installCall(async () => ({ ok: true, value: null }));
    const args = { url: 'http://127.0.0.1:1/x', bearerToken: null };
    await invokeResult('http_get_json', args, { headers: {} });
    await invokeResult('plugin:sql|close');
    expect(spy.mock.calls).toEqual([
      ['http_get_json', args, { headers: {} }],
      ['plugin:sql|close', {}, undefined],
    ]);
  });

  it('knows every code of the shared table, and only those', () => {
    expect(ERROR_CODES).toContain('command.not_found');
    expect(ERROR_CODES).toContain('bridge.unavailable');
    expect(new Set(ERROR_CODES).size).toBe(ERROR_CODES.length);
    for (const code of ERROR_CODES) expect(code).toMatch(/^[a-z]+(\.[a-z_]+)?$/);
  });

  it('is checked against the command and error tables at compile time', () => {
    // Never run: the type check of the build fails if any line below stops being an error.
    const unchecked = async () => {
      // @ts-expect-error not a host command
      void invokeResult('keychain_list', {});
      // @ts-expect-error a credential call needs its account
      void invokeResult('keychain_get', { service: 's' });
      const outcome = await invokeResult('keychain_get', { service: 's', account: 'a' });
      if (outcome.ok) {
        const secret: string | null = outcome.value;
        // @ts-expect-error a success carries no code
        void outcome.code;
        return secret;
      }
      const code: ErrorCode = outcome.code;
      // @ts-expect-error not a code of the table
      const misspelt: ErrorCode = 'store.bussy';
      return [code, misspelt, outcome.error];
    };
    expect(typeof unchecked).toBe('function');
  });
});
