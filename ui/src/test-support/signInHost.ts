// For sign-in tests: a host whose redirect listener answers only after the browser was sent away.
import { fakeBridge, type Call } from './fakeBridge';

type AnyArgs = Record<string, unknown>;
export interface Redirect {
  code: string | null;
  state: string | null;
}

export interface SignInHostOptions {
  // What the provider sends the browser back with, given the authorise page it was sent to. By
  // default it approves: a code and the state it was given.
  redirect?: (authorizeUrl: URL) => Redirect;
  // The browser cannot be opened: open_url fails with this text, and the listener later times out.
  openFails?: string;
  // Every other command; by default null (an empty credential store, a bare success).
  answer?: (name: string, args: AnyArgs) => unknown;
}

export const approve = (url: URL): Redirect => ({
  code: 'the-code',
  state: url.searchParams.get('state'),
});

// Needs `vi.mock('../bridge/invoke')` in the test file. A connector that waited for the listener
// before opening the browser would never get an answer: the redirect follows the browser.
export function signInHost(options: SignInHostOptions = {}): {
  calls: Call[];
  // Settles when the listener's outcome has been handed out, also after a failed open_url.
  listenerSettled: Promise<void>;
} {
  let arrive: (value: Redirect) => void = () => undefined;
  let fail: (reason: string) => void = () => undefined;
  let settled: () => void = () => undefined;
  const listenerSettled = new Promise<void>((resolve) => (settled = resolve));
  const calls = fakeBridge((name, args) => {
    if (name === 'await_oauth_callback') {
      return new Promise<Redirect>((resolve, reject) => {
        arrive = resolve;
        fail = reject;
      });
    }
    if (name === 'plugin:opener|open_url') {
      if (options.openFails !== undefined) {
        queueMicrotask(() => {
          fail('Timed out waiting for the OAuth redirect');
          settled();
        });
        return Promise.reject(options.openFails);
      }
      arrive((options.redirect ?? approve)(new URL(String(args.url))));
      settled();
      return null;
    }
    return options.answer ? options.answer(name, args) : null;
  });
  return { calls, listenerSettled };
}
