// The failure texts: every shape the UI meets turns into a sentence, the original kept beside it.
import { describe, expect, it } from 'vitest';
import { ERROR_CODES } from '../bridge/errors';
import { ConnectorError } from '../connectors/errors';
import { describeFailure, type FailureText } from './humanText';

const AADSTS_EXPIRED =
  'AADSTS70008: The provided authorization code or refresh token has expired due to inactivity. ' +
  'Send a new interactive authorization request for this user and resource.\r\n' +
  'Trace ID: 255d1aef-8c98-452f-ac51-23d051240864\r\n' +
  'Correlation ID: fb3d2015-bc17-4bb9-bb85-30c5cf1aaaa7\r\nTimestamp: 2016-01-09 02:02:12Z';
const AADSTS_SCOPE =
  "AADSTS70011: The provided value for the input parameter 'scope' is not valid.\r\n" +
  'Trace ID: 255d1aef-8c98-452f-ac51-23d051240864';

describe('describeFailure', () => {
  it.each<[string, unknown, FailureText]>([
    [
      'a Slack refusal in our words around its code',
      new ConnectorError(
        'provider_error',
        'Failed to send Slack reply: Slack said channel_not_found',
        'channel_not_found',
      ),
      {
        text: 'Slack says this channel no longer exists (channel_not_found)',
        raw: 'Failed to send Slack reply: Slack said channel_not_found',
        code: 'provider_error',
      },
    ],
    [
      'a bare Slack code from the sign-in exchange',
      new ConnectorError('provider_error', 'invalid_code', 'invalid_code'),
      {
        text: 'Slack did not accept the sign-in; connect Slack again (invalid_code)',
        raw: 'invalid_code',
        code: 'provider_error',
      },
    ],
    [
      'an unknown bare code',
      new ConnectorError('provider_error', 'team_added_to_org', 'team_added_to_org'),
      {
        text: 'The service refused (team_added_to_org)',
        raw: 'team_added_to_org',
        code: 'provider_error',
      },
    ],
    [
      'Graph’s own words with its code',
      new ConnectorError(
        'provider_error',
        'The specified object was not found in the store.',
        'ErrorItemNotFound',
      ),
      {
        text: 'Outlook says this message no longer exists (ErrorItemNotFound)',
        raw: 'The specified object was not found in the store.',
        code: 'provider_error',
      },
    ],
    [
      'an expired sign-in in our words keeps them, the provider code beside',
      new ConnectorError(
        'sign_in_expired',
        'Slack sign-in has expired; connect Slack again',
        'invalid_auth',
      ),
      {
        text: 'Slack sign-in has expired; connect Slack again',
        raw: 'invalid_auth',
        code: 'sign_in_expired',
      },
    ],
    [
      'a rate limit in our words',
      new ConnectorError(
        'rate_limited',
        'Slack asked for fewer requests; Pellora tries again after 10:42',
        'ratelimited',
        '2026-03-02T10:42:00.000Z',
      ),
      {
        text: 'Slack asked for fewer requests; Pellora tries again after 10:42',
        raw: 'ratelimited',
        code: 'rate_limited',
      },
    ],
    [
      'a sentence of our own with the code inside it',
      new ConnectorError('unreachable', 'Pellora could not reach Outlook', 'http.unreachable'),
      {
        text: 'Pellora could not reach Outlook',
        raw: 'http.unreachable',
        code: 'unreachable',
      },
    ],
    [
      'a sentence of our own without a provider code',
      new ConnectorError('no_reply_target', 'Could not tell which Slack channel to reply in'),
      { text: 'Could not tell which Slack channel to reply in', code: 'no_reply_target' },
    ],
    [
      'the identity platform’s expired grant, trace lines cut',
      new ConnectorError('sign_in_expired', AADSTS_EXPIRED, 'invalid_grant'),
      {
        text: 'Outlook sign-in has expired; connect Outlook again (AADSTS70008)',
        raw:
          'AADSTS70008: The provided authorization code or refresh token has expired due to ' +
          'inactivity. Send a new interactive authorization request for this user and resource.',
        code: 'sign_in_expired',
      },
    ],
    [
      'another identity platform refusal, trace lines cut',
      new ConnectorError('provider_error', AADSTS_SCOPE, 'invalid_scope'),
      {
        text:
          "Microsoft refused the sign-in: The provided value for the input parameter 'scope' is " +
          'not valid. (AADSTS70011)',
        raw: "AADSTS70011: The provided value for the input parameter 'scope' is not valid.",
        code: 'provider_error',
      },
    ],
    [
      'SQLite’s busy text as the host rejects with it',
      'database is locked',
      {
        text: 'Pellora’s data was busy, so this was not saved; try again',
        raw: 'database is locked',
        code: 'store.busy',
      },
    ],
    [
      'SQLite’s full disk inside an Error',
      new Error('database or disk is full'),
      {
        text: 'The disk is full, so Pellora could not save; free some space and try again',
        raw: 'database or disk is full',
        code: 'store.full',
      },
    ],
    [
      'the credential store’s locked text',
      "Couldn't access platform secure storage: the keyring is locked (the unlock prompt was dismissed)",
      {
        text: 'The keyring is locked; unlock it so Pellora can read your sign-ins',
        raw: "Couldn't access platform secure storage: the keyring is locked (the unlock prompt was dismissed)",
        code: 'keyring.locked',
      },
    ],
    [
      'invokeResult’s failure by its code',
      { ok: false, error: 'Timeout was reached', code: 'http.timeout' },
      {
        text: 'The service did not answer in time',
        raw: 'Timeout was reached',
        code: 'http.timeout',
      },
    ],
    ['a sentence of our own stays', 'Failed to snooze', { text: 'Failed to snooze' }],
    ['nothing readable', 42, { text: 'Something went wrong' }],
    ['an empty text', '  ', { text: 'Something went wrong' }],
  ])('%s', (_, failure, expected) => {
    expect(describeFailure(failure)).toEqual(expected);
  });

  it('has words for every code the host sends', () => {
    for (const code of ERROR_CODES) {
      const { text } = describeFailure({ error: 'x', code });
      expect(text, code).not.toBe('x');
      expect(text, code).not.toMatch(/[a-z]+\.[a-z_]+/);
    }
  });
});
