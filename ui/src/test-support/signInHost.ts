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
  // The browser opens but the listener fails with this text (its time-out, a server error).
  listenerFails?: string;
  // The browser opens and the user never comes back: the listener waits until it is cancelled.
  abandoned?: boolean;
  // Every other command; by default null (an empty credential store, a bare success).
  answer?: (name: string, args: AnyArgs) => unknown;
}

export const approve = (url: URL): Redirect => ({
  code: 'the-code',
  state: url.searchParams.get('state'),
});

// Needs `vi.mock('../bridge/invoke')` in the test file. A connector that waited for the listener
// before opening the browser would never get an answer: the redirect follows the browser.
export function signInHost(options: SignInHostOptions = {}): { calls: Call[] } {
  let arrive: (value: Redirect) => void = () => undefined;
  let fail: (reason: string) => void = () => undefined;
  let waiting = false;
  const calls = fakeBridge((name, args) => {
    if (name === 'await_oauth_callback') {
      waiting = true;
      return new Promise<Redirect>((resolve, reject) => {
        arrive = (redirect) => {
          waiting = false;
          resolve(redirect);
        };
        fail = (reason) => {
          waiting = false;
          reject(reason);
        };
      });
    }
    if (name === 'cancel_oauth_callback') {
      const cancelled = waiting;
      if (waiting) fail('Sign-in cancelled');
      return cancelled;
    }
    if (name === 'plugin:opener|open_url') {
      if (options.listenerFails !== undefined) fail(options.listenerFails);
      else if (!options.abandoned) arrive((options.redirect ?? approve)(new URL(String(args.url))));
      return null;
    }
    return options.answer ? options.answer(name, args) : null;
  });
  return { calls };
}
