// The host's page-side shim itself, read from the header it is compiled from, over a stand-in
// message handler that answers with the envelopes the host builds.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, describe, expect, it } from 'vitest';
import { invokeCommand, invokeResult } from './invoke';

const header = readFileSync(
  join(dirname(fileURLToPath(import.meta.url)), '../../../host/src/core/bridge/page_shim.hpp'),
  'utf8',
);
const shim = header.slice(header.indexOf('R"JS(') + 'R"JS('.length, header.indexOf(')JS"'));

interface Sent {
  cmd: string;
  args: unknown;
  options: unknown;
}

// Each test sets how the host answers; the shim is installed once, as it is on a page.
let answer: (sent: Sent) => Promise<string> = () => Promise.reject(new Error('no answer set'));
const sent: Sent[] = [];

beforeAll(() => {
  const postMessage = (text: string) => {
    const message = JSON.parse(text) as Sent;
    sent.push(message);
    return answer(message);
  };
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: { pellora: { postMessage } },
  };
  new Function(shim)();
});

// How a promise settled, keeping a rejection's own type.
function settled(p: Promise<unknown>) {
  return p.then(
    (value) => ({ resolved: value }),
    (error: unknown) => ({ rejected: error, type: typeof error }),
  );
}

describe('the page-side shim', () => {
  it('gives the page a frozen bridge with invoke and call', () => {
    const bridge = window.__PELLORA__;
    expect(typeof bridge?.invoke).toBe('function');
    expect(typeof bridge?.call).toBe('function');
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(Object.getOwnPropertyDescriptor(window, '__PELLORA__')).toMatchObject({
      writable: false,
      configurable: false,
    });
  });

  it('invoke settles as always; call resolves with the envelope, code included', async () => {
    const bridge = window.__PELLORA__!;
    const rows: [string, unknown, unknown][] = [
      ['{"ok":true,"value":null}', { resolved: null }, { ok: true, value: null }],
      [
        '{"ok":true,"value":[{"id":"m1"}]}',
        { resolved: [{ id: 'm1' }] },
        { ok: true, value: [{ id: 'm1' }] },
      ],
      [
        '{"ok":false,"error":"Command Keychain_get not found","code":"command.not_found"}',
        { rejected: 'Command Keychain_get not found', type: 'string' },
        { ok: false, error: 'Command Keychain_get not found', code: 'command.not_found' },
      ],
      // The host answers a message it could not read without a code; the shim names it.
      [
        '{"ok":false,"error":"bridge message nested deeper than 128 levels"}',
        { rejected: 'bridge message nested deeper than 128 levels', type: 'string' },
        {
          ok: false,
          error: 'bridge message nested deeper than 128 levels',
          code: 'message.malformed',
        },
      ],
      [
        '{"ok":false,"error":"database is locked","code":"store.busy"}',
        { rejected: 'database is locked', type: 'string' },
        { ok: false, error: 'database is locked', code: 'store.busy' },
      ],
    ];
    for (const [envelope, invoked, called] of rows) {
      answer = async () => envelope;
      expect(await settled(bridge.invoke('x', {})), envelope).toEqual(invoked);
      expect(await settled(bridge.call!('x', {})), envelope).toEqual({ resolved: called });
    }
  });

  it('reads a failed transport as a plain text, or as bridge.unavailable through call', async () => {
    const bridge = window.__PELLORA__!;
    answer = () => Promise.reject(new Error('the handler went away'));
    expect(await settled(bridge.invoke('x', {}))).toEqual({
      rejected: 'the handler went away',
      type: 'string',
    });
    await expect(bridge.call!('x', {})).resolves.toEqual({
      ok: false,
      error: 'the handler went away',
      code: 'bridge.unavailable',
    });
  });

  it('sends the command, the arguments ({} for none) and the options as JSON text', async () => {
    const bridge = window.__PELLORA__!;
    answer = async () => '{"ok":true,"value":null}';
    sent.length = 0;
    await bridge.call!('plugin:sql|close', undefined as unknown as Record<string, unknown>);
    await bridge.invoke('http_get_json', { url: 'u' }, { headers: {} });
    expect(sent).toEqual([
      { cmd: 'plugin:sql|close', args: {}, options: null },
      { cmd: 'http_get_json', args: { url: 'u' }, options: { headers: {} } },
    ]);
  });

  it('carries invokeCommand and invokeResult to the host and back', async () => {
    const refusal =
      'invalid args `service` for command `keychain_get`: invalid type: integer `5`, expected a string';
    answer = async () => JSON.stringify({ ok: false, error: refusal, code: 'args.invalid' });
    const wrong = { service: 5, account: 'a' } as unknown as { service: string; account: string };
    await expect(invokeCommand('keychain_get', wrong)).rejects.toBe(refusal);
    await expect(invokeResult('keychain_get', wrong)).resolves.toEqual({
      ok: false,
      error: refusal,
      code: 'args.invalid',
    });
  });
});
