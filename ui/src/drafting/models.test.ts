// A drafting server's model list through the bridge: the ids as the list gives them, and each way
// of not getting one in words.
import { describe, expect, it, vi } from 'vitest';
import { ConnectorError } from '../connectors/errors';
import { fakeBridge, HostFailure } from '../test-support/fakeBridge';
import { listModels, modelIds } from './models';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The list example of GET /models in openai/openai-openapi, openapi.yaml at
// f85dbe223d40e1a31cba812ab2d755c7e98a92a3 (conformance/model/models.json). Adapted: a second
// model, a repeated one and one without an id, as a careless server might send.
const LIST = JSON.stringify({
  object: 'list',
  data: [
    { id: 'model-id-0', object: 'model', created: 1686935002, owned_by: 'organization-owner' },
    { id: 'model-id-1', object: 'model', created: 1686935002, owned_by: 'organization-owner' },
    { id: 'model-id-0', object: 'model', created: 1686935002, owned_by: 'organization-owner' },
    { object: 'model' },
  ],
});
const BASE = 'http://127.0.0.1:8080/v1';
const answer = (status: number, body: string) => ({ status, headers: {}, body });

describe('listModels', () => {
  it('asks the host for the address given and gives the ids once each, in order', async () => {
    const calls = fakeBridge(() => answer(200, LIST));
    await expect(listModels(BASE)).resolves.toEqual(['model-id-0', 'model-id-1']);
    expect(calls).toEqual([{ name: 'drafting_models', args: { baseUrl: BASE } }]);
  });

  it.each([
    {
      name: 'no server',
      reply: new HostFailure('http.unreachable', 'Could not connect to server'),
      words: `No drafting server answers at ${BASE}. Is it running?`,
    },
    {
      name: 'a refused key',
      reply: answer(
        401,
        '{"error":{"message":"Incorrect API key provided","type":"invalid_request_error","param":null,"code":"invalid_api_key"}}',
      ),
      words: 'The drafting server did not accept the API key in Settings',
    },
    {
      name: 'a web page, not a model server',
      reply: answer(200, '<html>It works!</html>'),
      words: `The server at ${BASE} did not answer with a list of models; is it a model server?`,
    },
  ])('$name: says so in words', async ({ reply, words }) => {
    fakeBridge(() => {
      if (reply instanceof HostFailure) throw reply;
      return reply;
    });
    const failure = await listModels(BASE).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ConnectorError);
    expect((failure as ConnectorError).message).toBe(words);
  });
});

describe('modelIds', () => {
  it.each([
    { body: '{"object":"list","data":[]}', ids: [] },
    { body: '{"data":{"id":"x"}}', ids: undefined },
    { body: 'null', ids: undefined },
  ])('$body', ({ body, ids }) => {
    expect(modelIds(body)).toEqual(ids);
  });
});
