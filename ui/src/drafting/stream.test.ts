// The streamed chat completion reader, fed the body in pieces split anywhere.
import { describe, expect, it } from 'vitest';
import { ConnectorError } from '../connectors/errors';
import { ChatStreamParser, type ChatStreamEvent } from './stream';

// The chunks are the streaming example of POST /chat/completions in openai/openai-openapi,
// openapi.yaml at f85dbe223d40e1a31cba812ab2d755c7e98a92a3 ("Streaming" response), as data-only
// server-sent events ended by `data: [DONE]` as that document's `stream` parameter describes.
// Adapted: one more content chunk (" wörld 👋") so that the text has multi-byte characters to
// split, a comment line and a closing chunk with no choices, which llama.cpp's server sends
// (ggml-org/llama.cpp tools/server/README.md at 001648d2ab1947d7e6c8805190c2d288bbcab8e4:
// `"choices": []` with timings, and SSE comment pings), trimmed to its usage.
const BODY = [
  ': keep-alive',
  '',
  'data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini", "system_fingerprint": "fp_44709d6fcb", "choices":[{"index":0,"delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}]}',
  '',
  'data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini", "system_fingerprint": "fp_44709d6fcb", "choices":[{"index":0,"delta":{"content":"Hello"},"logprobs":null,"finish_reason":null}]}',
  '',
  'data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini", "system_fingerprint": "fp_44709d6fcb", "choices":[{"index":0,"delta":{"content":" wörld 👋"},"logprobs":null,"finish_reason":null}]}',
  '',
  'data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1694268190,"model":"gpt-4o-mini", "system_fingerprint": "fp_44709d6fcb", "choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}]}',
  '',
  'data: {"choices":[],"created":1757141666,"id":"chatcmpl-123","usage":{"completion_tokens":48,"prompt_tokens":44,"total_tokens":92}}',
  '',
  'data: [DONE]',
  '',
  '',
].join('\n');

// The error body llama.cpp's server documents (README above, GET /health while loading), sent
// as an event; and the OpenAI Error schema's fields (openapi.yaml above, components Error).
const LLAMA_ERROR =
  'data: {"error": {"code": 503, "message": "Loading model", "type": "unavailable_error"}}\n\n';
const OPENAI_ERROR =
  'data: {"error":{"message":"The server had an error while processing your request.","type":"server_error","param":null,"code":null}}\n\n';

// One event whose JSON is split over two data lines, which the event stream format joins with a
// line feed.
const TWO_LINES =
  'data: {"choices":[{"index":0,\ndata: "delta":{"content":"two lines"},"finish_reason":null}]}\n\n';

// The OpenAI ErrorEvent schema (openapi.yaml above, components ErrorEvent): an `error` event whose
// data is the Error object.
const ERROR_EVENT =
  'event: error\ndata: {"code":null,"message":"The request timed out.","param":null,"type":"server_error"}\n\n';

interface Summary {
  text: string;
  finish: string[];
  done: boolean;
  others: ChatStreamEvent[];
}

function summarise(events: readonly ChatStreamEvent[]): Summary {
  const summary: Summary = { text: '', finish: [], done: false, others: [] };
  for (const event of events) {
    if (event.kind === 'delta') summary.text += event.text;
    else if (event.kind === 'finish') summary.finish.push(event.reason);
    else if (event.kind === 'done') summary.done = true;
    else summary.others.push(event);
  }
  return summary;
}

function feed(pieces: readonly (string | Uint8Array)[]): ChatStreamEvent[] {
  const parser = new ChatStreamParser();
  const events = pieces.flatMap((piece) => parser.parseChatStream(piece));
  return [...events, ...parser.end()];
}

const WHOLE: Summary = { text: 'Hello wörld 👋', finish: ['stop'], done: true, others: [] };

describe('ChatStreamParser', () => {
  const bytes = new TextEncoder().encode(BODY);

  it('reads the whole body at once', () => {
    expect(summarise(feed([BODY]))).toEqual(WHOLE);
  });

  it('gives the same text however the bytes are split', () => {
    for (let at = 0; at <= bytes.length; at++) {
      const pieces = [bytes.slice(0, at), bytes.slice(at)];
      expect(summarise(feed(pieces)), `split at byte ${at}`).toEqual(WHOLE);
    }
    expect(summarise(feed([...bytes].map((b) => Uint8Array.of(b))))).toEqual(WHOLE);
  });

  it('gives the same text however the text is split, with CRLF line ends', () => {
    // An event of two data lines first: a CR and its LF read as two line ends would cut it.
    const crlf = (TWO_LINES + BODY).replace(/\n/g, '\r\n');
    const expected = { ...WHOLE, text: `two lines${WHOLE.text}` };
    for (let at = 0; at <= crlf.length; at++) {
      expect(summarise(feed([crlf.slice(0, at), crlf.slice(at)])), `split at ${at}`).toEqual(
        expected,
      );
    }
  });

  it('reads nothing after [DONE]', () => {
    const more =
      'data: {"choices":[{"index":0,"delta":{"content":"late"},"finish_reason":null}]}\n\n';
    const parser = new ChatStreamParser();
    expect(summarise(parser.parseChatStream(BODY)).done).toBe(true);
    expect(parser.done).toBe(true);
    expect(parser.parseChatStream(more)).toEqual([]);
    expect(parser.end()).toEqual([]);
  });

  it.each([
    ['a llama.cpp error', LLAMA_ERROR, '503', /Loading model/],
    ['an OpenAI error', OPENAI_ERROR, 'server_error', /error while processing your request/],
    ['an OpenAI error event', ERROR_EVENT, 'server_error', /request timed out/],
    ['an error without words', 'data: {"error":"boom"}\n\n', undefined, /did not say why/],
  ])('reports %s as a failure in words and stops', (_, event, code, words) => {
    const before =
      'data: {"choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]}\n\n';
    const events = feed([before, event, 'data: [DONE]\n\n']);
    const { text, done, others } = summarise(events);
    expect(text).toBe('Hi');
    expect(done).toBe(false);
    expect(others).toHaveLength(1);
    const [failure] = others;
    expect(failure?.kind).toBe('error');
    if (failure?.kind !== 'error') return;
    expect(failure.error).toBeInstanceOf(ConnectorError);
    expect(failure.error.code).toBe('provider_error');
    expect(failure.error.providerCode).toBe(code);
    expect(failure.error.message).toMatch(words);
  });

  it.each([
    ['broken JSON', 'data: {"choices":[{"delta":{"content":"x"}'],
    ['not an object', 'data: 42'],
    ['no choices', 'data: {"id":"chatcmpl-123"}'],
  ])('reports %s without throwing and reads on', (_, line) => {
    const events = feed([`${line}\n\n`, BODY]);
    const { others, ...rest } = summarise(events);
    expect(rest).toEqual({ text: WHOLE.text, finish: WHOLE.finish, done: true });
    expect(others).toHaveLength(1);
    const [bad] = others;
    expect(bad?.kind).toBe('malformed');
    if (bad?.kind !== 'malformed') return;
    expect(bad.data).toBe(line.slice('data: '.length));
    expect(bad.error.code).toBe('bad_answer');
  });

  it('joins the data lines of one event and ignores other fields', () => {
    expect(summarise(feed([`event: message\nid: 7\n${TWO_LINES}`])).text).toBe('two lines');
  });

  it('reads a last event the server did not end with a blank line', () => {
    const cut =
      'data: {"choices":[{"index":0,"delta":{"content":"end"},"finish_reason":"length"}]}';
    expect(summarise(feed([cut]))).toEqual({
      text: 'end',
      finish: ['length'],
      done: false,
      others: [],
    });
    const broken = summarise(feed(['data: {"choices":[{"ind']));
    expect(broken.others.map((e) => e.kind)).toEqual(['malformed']);
  });
});
