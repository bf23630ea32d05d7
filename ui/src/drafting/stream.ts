// An incremental reader of a streamed chat completion: server-sent events in, reply text out.
import { ConnectorError } from '../connectors/errors';
import { isRecord, textAt } from '../connectors/json';
import { cutText } from './prompt';

export type ChatStreamEvent =
  // The next piece of the reply, in order.
  | { kind: 'delta'; text: string }
  // Why the model stopped: "stop" when it finished, "length" when it ran out of room.
  | { kind: 'finish'; reason: string }
  // The server sent an error object instead of a chunk; nothing more is read after it.
  | { kind: 'error'; error: ConnectorError }
  // An event that is not the JSON it should be: reported, skipped, and the stream goes on.
  | { kind: 'malformed'; data: string; error: ConnectorError }
  // `data: [DONE]`: the stream is over.
  | { kind: 'done' };

// A server's own error text can be long (a stack, a prompt echoed back); the screen shows a line.
const MESSAGE_LIMIT = 300;
const SAMPLE_LIMIT = 120;

function serverError(error: unknown): ConnectorError {
  const message = textAt(error, 'message')?.trim();
  const code = isRecord(error) ? error['code'] : undefined;
  const type = textAt(error, 'type');
  const providerCode = typeof code === 'string' || typeof code === 'number' ? String(code) : type;
  const words = message
    ? `The drafting server could not write a reply: ${cutText(message, MESSAGE_LIMIT)}`
    : 'The drafting server could not write a reply and did not say why.';
  return new ConnectorError('provider_error', words, providerCode);
}

function malformed(data: string, why: string): ChatStreamEvent {
  return {
    kind: 'malformed',
    data,
    error: new ConnectorError(
      'bad_answer',
      `The drafting server sent part of its reply in a form Pellora cannot read (${why}).`,
      data.slice(0, SAMPLE_LIMIT),
    ),
  };
}

function parseJson(data: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(data) as unknown };
  } catch {
    return { ok: false };
  }
}

// One event's data as what it means. Only the first choice counts: a draft asks for one.
function interpret(data: string, type: string): ChatStreamEvent[] {
  if (data === '[DONE]') return [{ kind: 'done' }];
  const parsed = parseJson(data);
  // An `error` event carries the error object itself as its data.
  if (type === 'error') {
    const error = parsed.ok ? parsed.value : undefined;
    return [
      {
        kind: 'error',
        error: serverError(isRecord(error) && 'error' in error ? error['error'] : error),
      },
    ];
  }
  if (!parsed.ok) return [malformed(data, 'not JSON')];
  const chunk = parsed.value;
  if (!isRecord(chunk)) return [malformed(data, 'not an object')];
  if ('error' in chunk) return [{ kind: 'error', error: serverError(chunk['error']) }];
  const choices = chunk['choices'];
  if (!Array.isArray(choices)) return [malformed(data, 'no choices')];
  const choice: unknown = choices.find((c) => isRecord(c) && (c['index'] ?? 0) === 0);
  // A closing chunk of usage or timings carries no choice; nothing to report.
  if (choice === undefined) return [];
  const events: ChatStreamEvent[] = [];
  const delta = isRecord(choice) ? choice['delta'] : undefined;
  // A reasoning model's thinking (reasoning_content) is not the reply and is left out.
  const content = textAt(delta, 'content');
  if (content) events.push({ kind: 'delta', text: content });
  const reason = textAt(choice, 'finish_reason');
  if (reason) events.push({ kind: 'finish', reason });
  return events;
}

// Feed it the body as it arrives, in pieces split anywhere (bytes or text), and read the events
// each piece completes; `end()` when the body closes. It never throws on what the server sends.
export class ChatStreamParser {
  private readonly decoder = new TextDecoder('utf-8');
  private buffer = '';
  private dataLines: string[] = [];
  private eventType = '';
  private finished = false;
  // A CR at the end of a piece may be the first half of a CRLF.
  private pendingCr = false;

  get done(): boolean {
    return this.finished;
  }

  parseChatStream(chunkText: string | Uint8Array): ChatStreamEvent[] {
    const text =
      typeof chunkText === 'string' ? chunkText : this.decoder.decode(chunkText, { stream: true });
    return this.take(text, false);
  }

  end(): ChatStreamEvent[] {
    const rest = this.decoder.decode();
    const events = this.take(rest, true);
    // A last event with no blank line after it still counts: a cut-off body then reads as
    // malformed or as text without a finish, rather than vanishing.
    if (!this.finished && this.dataLines.length > 0) events.push(...this.dispatch());
    return events;
  }

  private take(text: string, closing: boolean): ChatStreamEvent[] {
    if (this.finished) return [];
    let input = text;
    if (this.pendingCr) {
      this.pendingCr = false;
      if (input.startsWith('\n')) input = input.slice(1);
    }
    this.buffer += input;
    const events: ChatStreamEvent[] = [];
    for (;;) {
      const at = this.buffer.search(/\r\n|\r|\n/);
      if (at < 0) break;
      // A lone CR at the very end may still be followed by its LF in the next piece.
      if (this.buffer[at] === '\r' && at === this.buffer.length - 1 && !closing) {
        this.pendingCr = true;
      }
      const width = this.buffer.startsWith('\r\n', at) ? 2 : 1;
      const line = this.buffer.slice(0, at);
      this.buffer = this.buffer.slice(at + width);
      events.push(...this.line(line));
      if (this.finished) break;
    }
    if (closing && this.buffer !== '' && !this.finished) {
      const line = this.buffer;
      this.buffer = '';
      events.push(...this.line(line));
    }
    return events;
  }

  private line(line: string): ChatStreamEvent[] {
    if (line === '') return this.dispatch();
    // A comment, such as a server's keep-alive ping.
    if (line.startsWith(':')) return [];
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    // id: and retry: say nothing about the reply.
    if (field === 'data') this.dataLines.push(value);
    else if (field === 'event') this.eventType = value;
    return [];
  }

  private dispatch(): ChatStreamEvent[] {
    const type = this.eventType;
    this.eventType = '';
    if (this.dataLines.length === 0) return [];
    const data = this.dataLines.join('\n');
    this.dataLines = [];
    const events = interpret(data, type);
    if (events.some((e) => e.kind === 'done' || e.kind === 'error')) {
      this.finished = true;
      this.buffer = '';
    }
    return events;
  }
}

// A parser for one response body.
export function createChatStreamParser(): ChatStreamParser {
  return new ChatStreamParser();
}

// The host hands a streamed answer over as one window event per piece it read; a long reply comes
// in hundreds of them, and one parse and one render per event held the page for seconds. Pieces
// are queued as they come and handled together at most once per animation frame, each piece still
// parsed on its own so that no line is searched for twice.
export class PiecesByFrame {
  private queued: string[] = [];
  private frame: number | undefined;

  constructor(private readonly handle: (pieces: readonly string[]) => void) {}

  push(piece: string): void {
    this.queued.push(piece);
    this.frame ??= window.requestAnimationFrame(() => {
      this.frame = undefined;
      this.drain();
    });
  }

  // What is queued, handled now: once the answer is whole, its end must follow every piece.
  drain(): void {
    this.cancel();
    const pieces = this.queued;
    this.queued = [];
    if (pieces.length > 0) this.handle(pieces);
  }

  // No frame left waiting: a draft that ended or failed handles nothing later.
  cancel(): void {
    if (this.frame !== undefined) window.cancelAnimationFrame(this.frame);
    this.frame = undefined;
  }
}
