// The browser sign-in that every connector follows: authorise URL, loopback redirect, state check,
// the code's exchange and the record stored only once nothing has called the sign-in off.
import { invokeCommand } from '../bridge/invoke';
import { openUrl } from './browser';
import { ConnectorError } from './errors';
import { isRecord } from './json';
import { redirectUri, type ConnectorManifest } from './manifest';
import { createOAuthState, createPkcePair } from './oauth';
import type { TokenLifecycle, TokenRecord } from './tokens';
import type { ConnectOptions, ConnectResult, PkcePair } from './types';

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
  if (typeof code !== 'string' || code === '') {
    throw new ConnectorError('provider_error', request.missingCodeText);
  }
  const state = isRecord(result) ? result.state : undefined;
  if (state !== request.state) throw new ConnectorError('bad_answer', STATE_MISMATCH);
  return code;
}

export function notSetUp(manifest: ConnectorManifest): ConnectorError {
  return new ConnectorError(
    'not_set_up',
    `${manifest.displayName} sign-in is not set up in this build`,
  );
}

// One source's sign-in as `connectWith` runs it. Built at each connect, from the configuration
// the build has then.
export interface SignInFlow<R> {
  // False when this build carries no registration for the source: the sign-in refuses at once.
  setUp: boolean;
  // A public client proves its code with PKCE; one whose exchange adds a secret does not.
  pkce: boolean;
  authorizeUrl: string;
  // The authorise page's parameters, in the order the provider documents them.
  params(request: {
    state: string;
    redirectUri: string;
    pkce: PkcePair | undefined;
  }): [string, string][];
  // The failure when the browser comes back without a code; it names the provider.
  missingCodeText: string;
  // Trades the code for the record to store and the account label to show.
  exchange(
    code: string,
    request: { redirectUri: string; pkce: PkcePair | undefined },
  ): Promise<{ record: R; connectedAs: string }>;
}

export async function connectWith<R extends TokenRecord>(
  manifest: ConnectorManifest,
  tokens: TokenLifecycle<R>,
  flow: SignInFlow<R>,
  options: ConnectOptions = {},
): Promise<ConnectResult> {
  if (!flow.setUp) throw notSetUp(manifest);
  const pkce = flow.pkce ? await createPkcePair() : undefined;
  const state = createOAuthState();
  const redirect = redirectUri(manifest);
  const code = await awaitAuthorizationCode({
    port: manifest.redirect.port,
    authorizeUrl: buildAuthorizeUrl(
      flow.authorizeUrl,
      flow.params({ state, redirectUri: redirect, pkce }),
    ),
    state,
    missingCodeText: flow.missingCodeText,
    signal: options.signal,
  });
  const { record, connectedAs } = await flow.exchange(code, { redirectUri: redirect, pkce });
  throwIfCancelled(options.signal);
  await tokens.store(record);
  return { connectorId: manifest.id, connectedAs };
}
