// The browser sign-in that every connector follows: authorise URL, loopback redirect, state check.
import { invokeCommand } from '../bridge/invoke';
import { openUrl } from './browser';
import { isRecord } from './json';

export const STATE_MISMATCH = 'OAuth state mismatch — possible CSRF, aborting';
export const SIGN_IN_CANCELLED = 'Sign-in cancelled';

// The rejection of a sign-in the user called off; named as the platform names an abort.
export function signInCancelled(): Error {
  const error = new Error(SIGN_IN_CANCELLED);
  error.name = 'AbortError';
  return error;
}

export function isSignInCancelled(failure: unknown): boolean {
  return failure instanceof Error && failure.name === 'AbortError';
}

// Every connector calls this before it stores anything, so that a cancel that comes after the
// redirect still leaves nothing behind.
export function throwIfCancelled(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw signInCancelled();
}

// Parameters are set in the order given; values are form-encoded (a space becomes "+").
export function buildAuthorizeUrl(base: string, params: ReadonlyArray<[string, string]>): string {
  const url = new URL(base);
  for (const [name, value] of params) url.searchParams.set(name, value);
  return url.toString();
}

export interface AuthorizationRequest {
  // The loopback port the provider redirects the browser to.
  port: number;
  authorizeUrl: string;
  // The state value carried in `authorizeUrl`.
  state: string;
  // The failure when the redirect carries no code; it names the provider.
  missingCodeText: string;
  signal?: AbortSignal | undefined;
}

// Ends the host's wait at once, so that the port is free for the next sign-in. The wait's own
// outcome is then of no interest.
async function releaseListener(port: number): Promise<void> {
  try {
    await invokeCommand('cancel_oauth_callback', { port });
  } catch (error) {
    console.error('Failed to stop the sign-in listener:', error);
  }
}

// `work`'s outcome, unless the signal comes first: then the listener is let go and the call
// rejects as cancelled.
function unlessCancelled<T>(work: Promise<T>, port: number, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  return new Promise<T>((resolve, reject) => {
    // Some event targets deliver an abort to a listener more than once; the host hears it once.
    let cancelled = false;
    const onAbort = () => {
      if (cancelled) return;
      cancelled = true;
      void releaseListener(port).then(() => reject(signInCancelled()));
    };
    if (signal.aborted) return onAbort();
    signal.addEventListener('abort', onAbort, { once: true });
    // After a cancel the work's own outcome (the listener's "Sign-in cancelled", a late
    // redirect) no longer counts.
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        if (!cancelled) resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        if (!cancelled) reject(error);
      },
    );
  });
}

// Sends the browser to the provider and gives the code it redirects back with.
export async function awaitAuthorizationCode(request: AuthorizationRequest): Promise<string> {
  const { port, signal } = request;
  throwIfCancelled(signal);
  // The listener must be up before the browser can arrive, so it is started first and awaited
  // only once the browser is on its way.
  const redirect = invokeCommand('await_oauth_callback', { port });
  // Once the browser cannot be opened or the user calls the sign-in off, the listener is told to
  // stop; its late outcome must not surface as an unhandled rejection.
  redirect.catch(() => undefined);
  // One watch on the signal over the whole wait, so a cancel reaches the host once.
  const browserAndRedirect = (async () => {
    try {
      await openUrl(request.authorizeUrl);
    } catch (error) {
      await releaseListener(port);
      throw error;
    }
    return redirect;
  })();
  const result: unknown = await unlessCancelled(browserAndRedirect, port, signal);
  const code = isRecord(result) ? result.code : undefined;
  // An empty code is no more usable than none.
  if (typeof code !== 'string' || code === '') throw new Error(request.missingCodeText);
  const state = isRecord(result) ? result.state : undefined;
  if (state !== request.state) throw new Error(STATE_MISMATCH);
  return code;
}
