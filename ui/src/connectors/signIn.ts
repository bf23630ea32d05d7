// The browser sign-in that every connector follows: authorise URL, loopback redirect, state check.
import { invokeCommand } from '../bridge/invoke';
import { openUrl } from './browser';
import { isRecord } from './json';

export const STATE_MISMATCH = 'OAuth state mismatch — possible CSRF, aborting';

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
}

// Sends the browser to the provider and gives the code it redirects back with.
export async function awaitAuthorizationCode(request: AuthorizationRequest): Promise<string> {
  // The listener must be up before the browser can arrive, so it is started first and awaited
  // only once the browser is on its way.
  const redirect = invokeCommand('await_oauth_callback', { port: request.port });
  // If the browser cannot be opened the listener is left to end by itself (a visit or its
  // time-out); that late outcome must not surface as an unhandled rejection.
  redirect.catch(() => undefined);
  await openUrl(request.authorizeUrl);
  const result: unknown = await redirect;
  const code = isRecord(result) ? result.code : undefined;
  // An empty code is no more usable than none.
  if (typeof code !== 'string' || code === '') throw new Error(request.missingCodeText);
  const state = isRecord(result) ? result.state : undefined;
  if (state !== request.state) throw new Error(STATE_MISMATCH);
  return code;
}
