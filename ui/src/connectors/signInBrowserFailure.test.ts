// A sign-in whose browser cannot be opened: the failure is reported, the listener that was already
// waiting is told to stop so its port is free, and its late end surfaces as no unhandled rejection.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { listConnectors, registerBuiltInConnectors } from './index';

// A plain function, not a spy: a spy watches every promise it returns, which would hide a
// rejection nobody handles.
let host: (name: string, args: Record<string, unknown>) => Promise<unknown>;
vi.mock('../bridge/invoke', () => ({
  invokeCommand: (name: string, args: Record<string, unknown>) => host(name, args),
  invokeResult: (name: string, args: Record<string, unknown>) =>
    host(name, args).then(
      (value) => ({ ok: true, value }),
      (error: unknown) => ({ ok: false, error: String(error), code: 'internal' }),
    ),
}));

const unhandled = vi.fn();
process.on('unhandledRejection', unhandled);
afterEach(() => {
  unhandled.mockReset();
});

registerBuiltInConnectors();
const connectors = listConnectors().map((connector) => ({
  name: connector.manifest.displayName,
  connector,
  port: connector.manifest.redirect.port,
}));

describe.each(connectors)('$name sign-in without a browser', ({ connector, port }) => {
  it('fails with the opener’s text, frees the port and stores nothing', async () => {
    const names: string[] = [];
    let timeOut: (reason: string) => void = () => undefined;
    const refused = 'Not allowed to open url http://127.0.0.1:1/authorize';
    const cancelled: unknown[] = [];
    host = (name, args) => {
      names.push(name);
      if (name === 'await_oauth_callback') {
        return new Promise((_, reject) => (timeOut = reject));
      }
      if (name === 'plugin:opener|open_url') return Promise.reject(refused);
      if (name === 'cancel_oauth_callback') {
        cancelled.push(args.port);
        return Promise.resolve(true);
      }
      return Promise.resolve(null);
    };

    await expect(connector.connect()).rejects.toBe(refused);
    // The listener ends later, once nobody waits for it any more.
    timeOut('Sign-in cancelled');
    await new Promise((resolve) => setTimeout(resolve, 0));

    expect(names).toEqual([
      'await_oauth_callback',
      'plugin:opener|open_url',
      'cancel_oauth_callback',
    ]);
    expect(cancelled).toEqual([port]);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
