// The connectors' one kind of failure: a stable code to branch on, the words a person reads, and
// the provider's own code when it gave one.

export type ConnectorErrorCode =
  // This build carries no registration for the source, so it cannot sign in.
  | 'not_set_up'
  // Nothing is stored for the source: the user has not connected it.
  | 'not_connected'
  // The stored sign-in cannot be used any more: unreadable, revoked or past refreshing.
  | 'sign_in_expired'
  // The stored sign-in works, but was granted before Pellora asked for what this needs: only a
  // new sign-in mends it.
  | 'missing_scope'
  // The provider asks for fewer calls.
  | 'rate_limited'
  // The provider refused, in its own words.
  | 'provider_error'
  // The provider could not be reached.
  | 'unreachable'
  // The provider did not answer in time.
  | 'timed_out'
  // The provider's answer was larger than any answer this call needs.
  | 'too_large'
  // The provider answered without what the answer must hold.
  | 'bad_answer'
  // The stored mention does not say where a reply to it goes.
  | 'no_reply_target';

export class ConnectorError extends Error {
  override readonly name = 'ConnectorError';
  readonly code: ConnectorErrorCode;
  // As the provider spelt it ("invalid_grant", "ratelimited", "401"), for logs and branching.
  readonly providerCode: string | undefined;
  // For a rate limit: the ISO time before which the source is not called again.
  readonly retryAt: string | undefined;

  constructor(code: ConnectorErrorCode, message: string, providerCode?: string, retryAt?: string) {
    super(message);
    this.code = code;
    this.providerCode = providerCode;
    this.retryAt = retryAt;
  }
}
