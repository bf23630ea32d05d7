// A reply draft end to end through the bridge: streamed pieces as window events, the final text, and failures in words.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DraftAnswer } from '../bridge/commands';
import { ConnectorError } from '../connectors/errors';
import { describeFailure } from '../errors/humanText';
import { fakeBridge, HostFailure, type Call } from '../test-support/fakeBridge';
import { mentionRecord } from '../test-support/rows';
import { DRAFT_PIECE_EVENT, draftReply, type DraftReplyRequest } from './draft';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The streaming example of POST /chat/completions in openai/openai-openapi, openapi.yaml at
// f85dbe223d40e1a31cba812ab2d755c7e98a92a3 ("Streaming" response), trimmed to its fields that
// matter here. Adapted: the content is split over three chunks with a leading line feed and a
// trailing space, so that the streamed text differs from the trimmed reply.
function chunk(delta: string, finish: string | null = null): string {
  const choice = { index: 0, delta: finish ? {} : { content: delta }, finish_reason: finish };
  const body = {
    id: 'chatcmpl-123',
    object: 'chat.completion.chunk',
    created: 1694268190,
    model: 'gpt-4o-mini',
    choices: [choice],
  };
  return `data: ${JSON.stringify(body)}\n\n`;
}
const STREAM =
  chunk('\nHello') + chunk(' wörld') + chunk(' 👋 ') + chunk('', 'stop') + 'data: [DONE]\n\n';
const STREAMED = ['\nHello', '\nHello wörld', '\nHello wörld 👋 '];
const REPLY = 'Hello wörld 👋';

// The OpenAI ErrorEvent (openapi.yaml above, components ErrorEvent): an `error` event whose data
// is the Error object.
const ERROR_EVENT =
  'event: error\ndata: {"code":null,"message":"The request timed out.","param":null,"type":"server_error"}\n\n';

// The Error object (openapi.yaml above, components ErrorResponse and Error), as
// conformance/model/error.json fills it for a refused key. Adapted for the other statuses: the
// message and code of an unknown model, a malformed request and a rate limit are our own wording.
function errorBody(message: string, code: string | null, type = 'invalid_request_error'): string {
  return JSON.stringify({ error: { message, type, param: null, code } });
}

const server = { baseUrl: 'http://127.0.0.1:17705/v1', model: 'llama-3.2-3b-instruct' };
const request: DraftReplyRequest = {
  mention: mentionRecord('m1', { fullContext: 'Can you check the notes?' }),
  mentions: [],
  tone: 'Brief',
  server,
  sourceName: 'Slack',
};

const ok: DraftAnswer = { status: 200, headers: { 'content-type': 'text/event-stream' }, body: '' };

function piece(requestId: string, text: string): void {
  window.dispatchEvent(new CustomEvent(DRAFT_PIECE_EVENT, { detail: { requestId, text } }));
}

// Animation frames pass when the test says: the page handles the pieces that came since the last.
const frames = new Map<number, FrameRequestCallback>();
let lastFrame = 0;
function nextFrame(): void {
  const due = [...frames.values()];
  frames.clear();
  for (const callback of due) callback(0);
}

// The host stand-in: each piece as the window event the host dispatches, a frame passing after
// each, then the answer.
function host(pieces: readonly string[], answer: DraftAnswer | HostFailure = ok): Call[] {
  return fakeBridge((name, args) => {
    expect(name).toBe('draft_request');
    for (const text of pieces) {
      piece(args['requestId'] as string, text);
      nextFrame();
    }
    if (answer instanceof HostFailure) throw answer;
    return answer;
  });
}

function splitEvery(text: string, size: number): string[] {
  const chars = Array.from(text);
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(''));
  return out;
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-12-16T10:00:00Z'), toFake: ['Date'] });
  frames.clear();
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
    lastFrame += 1;
    frames.set(lastFrame, callback);
    return lastFrame;
  });
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => frames.delete(id));
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('draftReply', () => {
  it('sends the drafted messages under a request id the host accepts', async () => {
    const calls = host([STREAM]);
    await draftReply(request, () => {});
    await draftReply(request, () => {});
    const [first, second] = calls.map((c) => c.args);
    expect(first).toMatchObject({ baseUrl: server.baseUrl, model: server.model });
    expect(first!['requestId']).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
    expect(second!['requestId']).not.toBe(first!['requestId']);
    const messages = first!['messages'] as { role: string; content: string }[];
    expect(messages.map((m) => m.role)).toEqual(['system', 'user']);
    expect(messages[1]!.content).toContain('Can you check the notes?');
  });

  it.each([
    ['whole', [STREAM], STREAMED.slice(2)],
    ['a character at a time', splitEvery(STREAM, 1), STREAMED],
    ['in pieces of 7', splitEvery(STREAM, 7), STREAMED],
    ['in halves', [STREAM.slice(0, 150), STREAM.slice(150)], STREAMED.slice(2)],
  ])('shows the text as it grows when the stream arrives %s', async (_, pieces, shown) => {
    host(pieces);
    const seen: string[] = [];
    await expect(draftReply(request, (text) => seen.push(text))).resolves.toBe(REPLY);
    // A frame passes after each piece: each growth a frame saw is shown once, whatever the split.
    expect(seen).toEqual(shown);
  });

  it('handles the pieces that came within one frame together, and the whole text at the end', async () => {
    const words = Array.from({ length: 3000 }, (_, i) => `word${String(i)} `);
    const stream = words.map((w) => chunk(w)).join('') + chunk('', 'stop') + 'data: [DONE]\n\n';
    const pieces = splitEvery(stream, 4096);
    const half = Math.floor(pieces.length / 2);
    fakeBridge((_, args) => {
      const id = args['requestId'] as string;
      pieces.slice(0, half).forEach((text) => piece(id, text));
      nextFrame();
      pieces.slice(half).forEach((text) => piece(id, text));
      return ok;
    });
    const seen: string[] = [];
    const reply = await draftReply(request, (text) => seen.push(text));
    expect(seen).toHaveLength(2);
    expect(words.join('').startsWith(seen[0]!)).toBe(true);
    expect(seen[0]!.length).toBeGreaterThan(0);
    expect(seen[1]).toBe(words.join(''));
    expect(reply).toBe(words.join('').trim());
    // No frame is left to run once the draft is over.
    expect(frames.size).toBe(0);
  });

  it('ignores pieces of another request and events that are not pieces', async () => {
    fakeBridge((_, args) => {
      piece('draft-other', chunk('Not mine'));
      window.dispatchEvent(new CustomEvent(DRAFT_PIECE_EVENT, { detail: { text: 'x' } }));
      window.dispatchEvent(new CustomEvent(DRAFT_PIECE_EVENT, { detail: 'data: x\n\n' }));
      piece(args['requestId'] as string, STREAM);
      return ok;
    });
    const seen: string[] = [];
    await expect(draftReply(request, (text) => seen.push(text))).resolves.toBe(REPLY);
    expect(seen).toEqual(STREAMED.slice(2));
  });

  it.each([
    ['success', ok],
    ['failure', new HostFailure('http.unreachable', 'Could not connect to server')],
  ])('stops listening after %s', async (_, answer) => {
    const calls = host([chunk('Hi')], answer);
    const seen: string[] = [];
    await draftReply(request, (text) => seen.push(text)).catch(() => undefined);
    const requestId = calls[0]!.args['requestId'] as string;
    seen.length = 0;
    piece(requestId, chunk('late'));
    expect(seen).toEqual([]);
  });

  const failures: [string, string[], DraftAnswer | HostFailure, Partial<ConnectorError>][] = [
    [
      '401',
      [],
      {
        status: 401,
        headers: { 'content-type': 'application/json' },
        body: errorBody('Incorrect API key provided.', 'invalid_api_key'),
      },
      {
        code: 'sign_in_expired',
        message: 'The drafting server did not accept the API key in Settings',
        providerCode: 'invalid_api_key',
      },
    ],
    [
      '404 for an unknown model',
      [],
      {
        status: 404,
        headers: {},
        body: errorBody('The model `llama-3.2-3b-instruct` does not exist.', 'model_not_found'),
      },
      {
        code: 'provider_error',
        message: 'The drafting server has no model named llama-3.2-3b-instruct',
        providerCode: 'model_not_found',
      },
    ],
    [
      '400 with a message',
      [],
      { status: 400, headers: {}, body: errorBody("'messages' is a required property", null) },
      {
        code: 'provider_error',
        message: "The drafting server refused the request: 'messages' is a required property",
        providerCode: 'invalid_request_error',
      },
    ],
    [
      '500 with no error object',
      [],
      { status: 500, headers: {}, body: 'Internal Server Error' },
      {
        code: 'provider_error',
        message: 'The drafting server refused the request without saying why (HTTP 500)',
        providerCode: '500',
      },
    ],
    [
      '429 with Retry-After',
      [],
      {
        status: 429,
        headers: { 'retry-after': '20' },
        body: errorBody('Rate limit reached for requests', 'rate_limit_exceeded', 'requests'),
      },
      {
        code: 'rate_limited',
        message: 'The drafting server is taking too many requests; try again in 20 seconds',
        providerCode: 'rate_limit_exceeded',
        retryAt: '2026-12-16T10:00:20.000Z',
      },
    ],
    [
      '429 without Retry-After',
      [],
      { status: 429, headers: {}, body: '' },
      {
        code: 'rate_limited',
        message: 'The drafting server is taking too many requests; try again in a moment',
        providerCode: '429',
      },
    ],
    [
      'no server',
      [],
      new HostFailure('http.unreachable', 'Could not connect to server'),
      {
        code: 'unreachable',
        message: 'No drafting server answers at http://127.0.0.1:17705/v1. Is it running?',
        providerCode: 'Could not connect to server',
      },
    ],
    [
      'a key saved for another server',
      [],
      new HostFailure(
        'http.invalid_request',
        'The drafting key was saved for https://api.example.com, so it was not sent to http://127.0.0.1:17705. To use it with this server, save the key again in Settings.',
      ),
      {
        code: 'sign_in_expired',
        message:
          'The drafting key was saved for https://api.example.com, so it was not sent to http://127.0.0.1:17705. To use it with this server, save the key again in Settings.',
        providerCode: 'http.invalid_request',
      },
    ],
    [
      'a timeout',
      [chunk('Hel')],
      new HostFailure('http.timeout', 'Timeout was reached'),
      {
        code: 'timed_out',
        message: 'The drafting server took too long to answer',
        providerCode: 'Timeout was reached',
      },
    ],
    [
      'an error event after some text',
      [chunk('Hel'), ERROR_EVENT],
      ok,
      {
        code: 'provider_error',
        message: 'The drafting server could not write a reply: The request timed out.',
        providerCode: 'server_error',
      },
    ],
    [
      'a stream of nothing but malformed events',
      ['data: {"choices":\n\n'],
      ok,
      { code: 'bad_answer', providerCode: '{"choices":' },
    ],
    [
      'an empty reply',
      [chunk('  \n'), chunk('', 'stop'), 'data: [DONE]\n\n'],
      ok,
      { code: 'bad_answer', message: 'The drafting server sent an empty reply' },
    ],
  ];

  it.each(failures)('fails in words on %s', async (_, pieces, answer, expected) => {
    host(pieces, answer);
    const error: unknown = await draftReply(request, () => {}).then(
      () => undefined,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(ConnectorError);
    expect(error).toMatchObject(expected);
    // The screen shows the sentence, never a bare code.
    const text = describeFailure(error).text;
    expect(text).toMatch(/\s/);
    expect(text).not.toBe((error as ConnectorError).providerCode);
  });
});
