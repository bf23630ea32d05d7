// Reading Graph's answers: a status outside 2xx is always a refusal, in Graph's words when its
// body carries them.
import type { HttpAnswer } from '../bridge/commands';
import { ConnectorError, type ConnectorErrorCode } from './errors';
import { filledTextAt, recordAt } from './json';

// Graph's own codes for throttling that may come without a 429.
const RATE_LIMITED = new Set(['TooManyRequests', 'ApplicationThrottled', 'activityLimitReached']);

export function succeeded(answer: HttpAnswer): boolean {
  return answer.status >= 200 && answer.status < 300;
}

// A refused call as a failure: Graph's message with its code when the body has an `error`, else
// `what` and the status, so that the failure never reads as a success.
export function graphRefusal(answer: HttpAnswer, what: string): ConnectorError {
  const error = recordAt(answer.body, 'error');
  const providerCode = filledTextAt(error, 'code');
  const message = filledTextAt(error, 'message');
  const code: ConnectorErrorCode =
    answer.status === 401
      ? 'sign_in_expired'
      : providerCode !== undefined && RATE_LIMITED.has(providerCode)
        ? 'rate_limited'
        : 'provider_error';
  const text = message ?? `${what}: Microsoft Graph answered with status ${answer.status}`;
  return new ConnectorError(code, text, providerCode ?? String(answer.status));
}
