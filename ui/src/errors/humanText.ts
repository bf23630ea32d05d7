// Every failure the UI meets, as the sentence a person reads, with the original kept for the log.
import { isErrorCode, type ErrorCode } from '../bridge/errors';
import { ConnectorError, type ConnectorErrorCode } from '../connectors/errors';

export interface FailureText {
  // What the screen shows.
  text: string;
  // The original words or code, for the log and a detail line; absent when `text` is already it.
  raw?: string;
  // The stable code to branch on: a ConnectorError's code or the host's error code.
  code?: string;
}

const FALLBACK = 'Something went wrong';

// The host's codes (error-codes.json). Typed over every key, so a code added to the table without
// words here fails the build.
const HOST_TEXTS: Record<ErrorCode, string> = {
  'args.invalid': 'Pellora sent itself a request it could not read',
  'bridge.unavailable': 'The window lost touch with Pellora; restart Pellora',
  'command.not_allowed': 'Pellora refused a request from this page',
  'command.not_found': 'Pellora was asked for something it cannot do',
  'http.decode': 'The service sent an answer Pellora cannot read',
  'http.invalid_request': 'Pellora could not build the request to the service',
  'http.redirect': 'The service redirected Pellora somewhere it cannot follow',
  'http.status': 'The service refused without saying why',
  'http.timeout': 'The service did not answer in time',
  'http.too_large': 'The service sent a larger answer than Pellora reads',
  'http.unreachable': 'The service could not be reached; check the network connection',
  internal: 'Something went wrong inside Pellora',
  'keyring.error': 'The system keyring refused the request',
  'keyring.locked': 'The keyring is locked; unlock it so Pellora can read your sign-ins',
  'keyring.too_long': 'A sign-in is too long for the system keyring',
  'keyring.unavailable':
    'The system keyring cannot be reached, so Pellora cannot read your sign-ins',
  'keyring.undecodable': 'A saved sign-in cannot be read; connect the source again',
  'message.malformed': 'Pellora sent itself a request it could not read',
  'oauth.cancelled': 'The sign-in was called off',
  'oauth.listen': 'Pellora could not wait for the sign-in: another program holds its port',
  'oauth.timeout': 'The browser did not come back from the sign-in in time; try again',
  'opener.failed': 'No browser could be opened for the sign-in',
  'store.busy': 'Pellora’s data was busy, so this was not saved; try again',
  'store.constraint': 'Pellora could not save this: it does not fit its data',
  'store.damaged': 'Pellora’s data file is damaged',
  'store.error': 'Pellora could not read or save its data',
  'store.full': 'The disk is full, so Pellora could not save; free some space and try again',
  'store.invalid_statement': 'Pellora could not read or save its data',
  'store.invalid_url': 'Pellora could not find its data file',
  'store.migration': 'Pellora’s data file is from another version of Pellora',
  'store.not_allowed': 'Pellora refused a change to its data',
  'store.not_loaded': 'Pellora’s data is not open yet; try again',
  'store.open_failed': 'Pellora could not open its data file',
  'store.timeout': 'Pellora’s data took too long to answer; try again',
  'url.not_allowed': 'Pellora only opens the services’ sign-in pages',
};

// The host's plain texts (invokeCommand rejects with only these) that name a cause of their own:
// SQLite's words and the credential store's.
const PLAIN_TEXTS: [RegExp, ErrorCode][] = [
  [/database is locked|database table is locked/i, 'store.busy'],
  [/database or disk is full/i, 'store.full'],
  [/database disk image is malformed|file is not a database/i, 'store.damaged'],
  [/the keyring is locked/i, 'keyring.locked'],
  [/couldn't access platform secure storage/i, 'keyring.unavailable'],
];

const SLACK_SIGNED_OUT = 'Slack sign-in has expired; connect Slack again';

// The providers' own codes. Slack's from its Web API method references (chat.postMessage,
// search.messages, oauth.v2.access at https://api.slack.com/methods, and the error enums of
// slackapi/slack-api-specs); Graph's from https://learn.microsoft.com/graph/errors and the
// Exchange codes its mail calls answer with.
const PROVIDER_TEXTS: Record<string, string> = {
  channel_not_found: 'Slack says this channel no longer exists',
  not_in_channel: 'Slack says you are not a member of this channel',
  is_archived: 'Slack says this channel is archived',
  msg_too_long: 'Slack says the reply is too long',
  no_text: 'Slack says the reply is empty',
  too_many_attachments: 'Slack says the message has too many attachments',
  restricted_action: 'Slack’s workspace settings do not allow posting here',
  cannot_reply_to_message: 'Slack does not take replies to this message',
  missing_scope: 'Slack did not grant Pellora the access this needs; connect Slack again',
  no_permission: 'Slack did not grant Pellora the access this needs; connect Slack again',
  invalid_auth: SLACK_SIGNED_OUT,
  not_authed: SLACK_SIGNED_OUT,
  token_revoked: SLACK_SIGNED_OUT,
  token_expired: SLACK_SIGNED_OUT,
  account_inactive: SLACK_SIGNED_OUT,
  invalid_refresh_token: SLACK_SIGNED_OUT,
  ratelimited: 'Slack asked for fewer requests; Pellora tries again later',
  rate_limited: 'Slack asked for fewer requests; Pellora tries again later',
  invalid_code: 'Slack did not accept the sign-in; connect Slack again',
  code_already_used: 'Slack did not accept the sign-in; connect Slack again',
  bad_redirect_uri: 'Slack did not accept the sign-in; connect Slack again',
  invalid_client_id: 'Slack does not know this build of Pellora',
  fatal_error: 'Slack had a problem of its own; Pellora tries again later',
  internal_error: 'Slack had a problem of its own; Pellora tries again later',
  service_unavailable: 'Slack is not available right now; Pellora tries again later',
  ErrorItemNotFound: 'Outlook says this message no longer exists',
  itemNotFound: 'Outlook says this message no longer exists',
  ErrorAccessDenied: 'Outlook refused access to this mailbox',
  accessDenied: 'Outlook refused access to this mailbox',
  InvalidAuthenticationToken: 'Outlook sign-in has expired; connect Outlook again',
  MailboxNotEnabledForRESTAPI: 'This Outlook mailbox cannot be read by apps',
  ErrorQuotaExceeded: 'This Outlook mailbox is full',
  quotaLimitReached: 'This Outlook mailbox is full',
  TooManyRequests: 'Outlook asked for fewer requests; Pellora tries again later',
  ApplicationThrottled: 'Outlook asked for fewer requests; Pellora tries again later',
  activityLimitReached: 'Outlook asked for fewer requests; Pellora tries again later',
  serviceNotAvailable: 'Outlook is not available right now; Pellora tries again later',
  generalException: 'Outlook had a problem of its own; Pellora tries again later',
};

// Words for a ConnectorError that came without any of its own.
const CONNECTOR_TEXTS: Record<ConnectorErrorCode, string> = {
  not_set_up: 'This source cannot sign in with this build of Pellora',
  not_connected: 'This source is not connected',
  sign_in_expired: 'The sign-in has expired; connect the source again',
  missing_scope: 'The sign-in does not allow this; connect the source again',
  rate_limited: 'The service asked for fewer requests; Pellora tries again later',
  provider_error: 'The service refused',
  unreachable: 'The service could not be reached',
  timed_out: 'The service did not answer in time',
  too_large: 'The service sent a larger answer than Pellora reads',
  bad_answer: 'The service sent an answer Pellora cannot read',
  no_reply_target: 'Pellora cannot tell where a reply to this goes',
};

// A refusal that came with only its HTTP status, as the cause a sentence naming what was refused
// goes on with ("Confluence could not be searched: …"). The status stays beside it for the log.
const STATUS_TEXTS: Record<number, string> = {
  400: 'The service did not accept the request',
  401: 'The service did not accept the sign-in',
  403: 'The sign-in does not give access to it',
  404: 'The service could not find it',
  410: 'The service no longer offers it',
  422: 'The service did not accept the request',
};

export function statusText(status: number): string {
  const words =
    STATUS_TEXTS[status] ??
    (status >= 500 ? 'The service had a problem of its own' : 'The service refused');
  return `${words} (HTTP ${String(status)})`;
}

// "AADSTS70008: The provided … inactivity. …\r\nTrace ID: …\r\nCorrelation ID: …": the
// identity platform's code and its first line; the trace lines help nobody on screen.
const AADSTS = /^(AADSTS\d+):\s*([^\r\n]*)/;

function microsoftSignIn(
  message: string,
  code: ConnectorErrorCode | undefined,
): FailureText | undefined {
  const match = AADSTS.exec(message.trim());
  if (!match) return undefined;
  const [, aadsts = '', words = ''] = match;
  const raw = `${aadsts}: ${words}`.trim();
  const text =
    code === 'sign_in_expired'
      ? `Outlook sign-in has expired; connect Outlook again (${aadsts})`
      : `Microsoft refused the sign-in: ${words.trim() || 'no reason given'} (${aadsts})`;
  return code === undefined ? { text, raw } : { text, raw, code };
}

// A code as a service spells it, not words: "channel_not_found", "ErrorItemNotFound".
function looksLikeCode(text: string): boolean {
  return (
    /^[A-Za-z]+(?:[_.][A-Za-z0-9]+)+$/.test(text) || /^[A-Z][a-z]+(?:[A-Z][a-z]+)+$/.test(text)
  );
}

function fromHostCode(code: ErrorCode, raw: string): FailureText {
  const text = HOST_TEXTS[code];
  return raw && raw !== text ? { text, raw, code } : { text, code };
}

function fromText(message: string): FailureText {
  const text = message.trim();
  if (text === '') return { text: FALLBACK };
  const aad = microsoftSignIn(text, undefined);
  if (aad) return aad;
  for (const [pattern, code] of PLAIN_TEXTS) {
    if (pattern.test(text)) return fromHostCode(code, text);
  }
  const provider = PROVIDER_TEXTS[text];
  if (provider !== undefined && Object.hasOwn(PROVIDER_TEXTS, text)) {
    return { text: `${provider} (${text})`, raw: text };
  }
  if (looksLikeCode(text)) return { text: `The service refused (${text})`, raw: text };
  return { text };
}

function fromConnectorError(error: ConnectorError): FailureText {
  const { code, providerCode } = error;
  const message = error.message.trim();
  const aad = microsoftSignIn(message, code);
  if (aad) return aad;
  const known =
    providerCode !== undefined && Object.hasOwn(PROVIDER_TEXTS, providerCode)
      ? PROVIDER_TEXTS[providerCode]
      : undefined;
  // A refusal carries the provider's code or words, which the table says better; every other
  // code's message is a sentence of our own and stays as written.
  const refusedInItsOwnWords = code === 'provider_error' || message === providerCode;
  if (known !== undefined && refusedInItsOwnWords) {
    return { text: `${known} (${providerCode})`, raw: message, code };
  }
  if (message === '') return { text: CONNECTOR_TEXTS[code], ...rawOf(providerCode), code };
  if (message === providerCode || looksLikeCode(message)) {
    return { text: `${CONNECTOR_TEXTS[code]} (${message})`, raw: message, code };
  }
  const raw =
    providerCode !== undefined && !message.includes(providerCode) ? providerCode : undefined;
  return { text: message, ...rawOf(raw), code };
}

function rawOf(raw: string | undefined): { raw?: string } {
  return raw === undefined || raw === '' ? {} : { raw };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

export function describeFailure(error: unknown): FailureText {
  if (error instanceof ConnectorError) return fromConnectorError(error);
  if (typeof error === 'string') return fromText(error);
  if (isRecord(error)) {
    // invokeResult's failure ({ok: false, error, code}) or an Error that carries a host code.
    const words =
      typeof error.error === 'string'
        ? error.error
        : typeof error.message === 'string'
          ? error.message
          : '';
    if (isErrorCode(error.code)) return fromHostCode(error.code, words.trim());
    if (words !== '') return fromText(words);
  }
  return { text: FALLBACK };
}

// One line for the log: the sentence, with the original when it differs.
export function failureLogText(error: unknown): string {
  const { text, raw, code } = describeFailure(error);
  const parts = [text];
  if (raw !== undefined) parts.push(`[${raw}]`);
  if (code !== undefined) parts.push(`{${code}}`);
  return parts.join(' ');
}
