// One reply draft from the user's drafting server: the request sent, its streamed text shown as it grows, failures in words.
import type { DraftAnswer } from '../bridge/commands';
import { invokeResult, type ErrorCode } from '../bridge/invoke';
import { ConnectorError, type ConnectorErrorCode } from '../connectors/errors';
import { retryAfterMs } from '../connectors/http';
import { isRecord, textAt } from '../connectors/json';
import { describeFailure } from '../errors/humanText';
import type { Mention } from '../store';
import { buildDraftRequest, cutText, threadOf, type DraftTone } from './prompt';
import { ChatStreamParser, PiecesByFrame, type ChatStreamEvent } from './stream';

export interface DraftReplyRequest {
  mention: Mention;
  // Every stored mention, so that the mention's thread can be quoted to the model.
  mentions: readonly Mention[];
  tone: DraftTone;
  server: { baseUrl: string; model: string };
  sourceName?: string;
  userName?: string;
}

export const DRAFT_PIECE_EVENT = 'pellora:draft-piece';

// A server's own error text can be long (a stack, a prompt echoed back); the screen shows a line.
const MESSAGE_LIMIT = 300;

let sequence = 0;

// Unique within this page's run, and within the host's 64 letters, digits, `_` or `-`.
function nextRequestId(): string {
  sequence += 1;
  return `draft-${Date.now().toString(36)}-${sequence.toString(36)}`;
}

function isPiece(detail: unknown): detail is { requestId: string; text: string } {
  return (
    isRecord(detail) &&
    typeof detail['requestId'] === 'string' &&
    typeof detail['text'] === 'string'
  );
}

// The host's failure of the exchange itself, in words about the drafting server.
export function exchangeFailure(code: ErrorCode, text: string, baseUrl: string): ConnectorError {
  switch (code) {
    case 'http.unreachable':
      return new ConnectorError(
        'unreachable',
        `No drafting server answers at ${baseUrl}. Is it running?`,
        text,
      );
    case 'http.timeout':
      return new ConnectorError('timed_out', 'The drafting server took too long to answer', text);
    case 'http.too_large':
      return new ConnectorError(
        'too_large',
        'The drafting server sent a longer answer than Pellora reads',
        text,
      );
    // The drafting commands word these for the person: a key saved for another server, or one
    // that cannot travel in a header.
    case 'http.invalid_request':
      return new ConnectorError('sign_in_expired', text, code);
    default: {
      // Keyring and request failures already have words of their own.
      const words = describeFailure({ code, error: text }).text;
      return new ConnectorError('unreachable', words, text || code);
    }
  }
}

function inWords(ms: number): string {
  const seconds = Math.max(1, Math.ceil(ms / 1000));
  if (seconds < 60) return `in ${seconds} second${seconds === 1 ? '' : 's'}`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `in ${minutes} minute${minutes === 1 ? '' : 's'}`;
  const at = new Date(Date.now() + ms).toLocaleTimeString([], {
    hour: '2-digit',
    minute: '2-digit',
  });
  return `after ${at}`;
}

// The OpenAI error object ({error: {message, type, param, code}}) when the body holds one; a
// llama.cpp server sends its code as a number.
function errorObject(body: string): { message?: string; code?: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return {};
  }
  const error = isRecord(parsed) ? parsed['error'] : undefined;
  if (!isRecord(error)) return {};
  const message = textAt(error, 'message')?.trim();
  const raw = error['code'];
  const code =
    typeof raw === 'string' && raw !== ''
      ? raw
      : typeof raw === 'number'
        ? String(raw)
        : textAt(error, 'type');
  return {
    ...(message ? { message: cutText(message, MESSAGE_LIMIT) } : {}),
    ...(code ? { code } : {}),
  };
}

export function refusal(answer: DraftAnswer, server: DraftReplyRequest['server']): ConnectorError {
  const { status } = answer;
  const { message, code } = errorObject(answer.body);
  const providerCode = code ?? String(status);
  const refused = (ours: ConnectorErrorCode, words: string, retryAt?: string) =>
    new ConnectorError(ours, words, providerCode, retryAt);
  if (status === 401) {
    return refused('sign_in_expired', 'The drafting server did not accept the API key in Settings');
  }
  if (status === 404 && code === 'model_not_found') {
    return refused('provider_error', `The drafting server has no model named ${server.model}`);
  }
  if (status === 429) {
    const ms = retryAfterMs(answer.headers['retry-after']);
    const when = ms === undefined ? 'in a moment' : inWords(ms);
    const retryAt = ms === undefined ? undefined : new Date(Date.now() + ms).toISOString();
    return refused(
      'rate_limited',
      `The drafting server is taking too many requests; try again ${when}`,
      retryAt,
    );
  }
  if (message)
    return refused('provider_error', `The drafting server refused the request: ${message}`);
  if (status === 404) {
    return refused(
      'provider_error',
      `The drafting server at ${server.baseUrl} has no chat completions; check its address in Settings`,
    );
  }
  return refused(
    'provider_error',
    `The drafting server refused the request without saying why (HTTP ${status})`,
  );
}

// Asks the drafting server for a reply to `request.mention`. `onText` sees the reply so far when
// it has grown, at most once an animation frame and once more when whole; the promise gives the
// whole reply, trimmed, or fails with a ConnectorError.
export async function draftReply(
  request: DraftReplyRequest,
  onText: (textSoFar: string) => void,
): Promise<string> {
  const { mention, mentions, tone, server } = request;
  const options = {
    ...(request.sourceName !== undefined ? { sourceName: request.sourceName } : {}),
    ...(request.userName !== undefined ? { userName: request.userName } : {}),
  };
  const { messages } = buildDraftRequest(mention, threadOf(mention, mentions), tone, options);
  const requestId = nextRequestId();

  const parser = new ChatStreamParser();
  let text = '';
  let streamError: ConnectorError | undefined;
  let firstMalformed: ConnectorError | undefined;
  let shown = '';
  const show = () => {
    if (text === shown) return;
    shown = text;
    onText(text);
  };
  const take = (events: readonly ChatStreamEvent[]) => {
    for (const event of events) {
      if (event.kind === 'delta') {
        text += event.text;
      } else if (event.kind === 'error') {
        streamError ??= event.error;
      } else if (event.kind === 'malformed') {
        firstMalformed ??= event.error;
      }
    }
  };
  const pieces = new PiecesByFrame((queued) => {
    for (const piece of queued) take(parser.parseChatStream(piece));
    show();
  });
  const listener = (event: Event) => {
    const detail: unknown = (event as CustomEvent<unknown>).detail;
    if (!isPiece(detail) || detail.requestId !== requestId) return;
    pieces.push(detail.text);
  };

  // Pieces come before the reply, so the listener must be in place before the call goes out.
  window.addEventListener(DRAFT_PIECE_EVENT, listener);
  try {
    const outcome = await invokeResult('draft_request', {
      requestId,
      baseUrl: server.baseUrl,
      model: server.model,
      messages,
    });
    if (!outcome.ok) throw exchangeFailure(outcome.code, outcome.error, server.baseUrl);
    const answer = outcome.value;
    if (answer.status < 200 || answer.status > 299) throw refusal(answer, server);
    pieces.drain();
    take(parser.end());
    show();
  } finally {
    pieces.cancel();
    window.removeEventListener(DRAFT_PIECE_EVENT, listener);
  }
  // A reply cut off by the server's error is not one to send.
  if (streamError) throw streamError;
  const reply = text.trim();
  if (reply !== '') return reply;
  if (firstMalformed) throw firstMalformed;
  throw new ConnectorError('bad_answer', 'The drafting server sent an empty reply');
}
