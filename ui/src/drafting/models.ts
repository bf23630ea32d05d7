// The models a drafting server offers, as its OpenAI-compatible list gives them: what Settings
// offers to pick from, and the first sign that the address and key are right.
import { invokeResult } from '../bridge/invoke';
import { ConnectorError } from '../connectors/errors';
import { isRecord, textAt } from '../connectors/json';
import { exchangeFailure, refusal } from './draft';

// The ids of {object: "list", data: [{id, object: "model", …}]}, in the server's order, each once.
export function modelIds(body: string): string[] | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return undefined;
  }
  const data = isRecord(parsed) ? parsed['data'] : undefined;
  if (!Array.isArray(data)) return undefined;
  const ids = data.flatMap((model) => {
    const id = textAt(model, 'id')?.trim();
    return id ? [id] : [];
  });
  return [...new Set(ids)];
}

// Rejects with a ConnectorError in words, as a draft would: no server, a refused key, a time-out.
export async function listModels(baseUrl: string): Promise<string[]> {
  const outcome = await invokeResult('drafting_models', { baseUrl });
  if (!outcome.ok) throw exchangeFailure(outcome.code, outcome.error, baseUrl);
  const answer = outcome.value;
  if (answer.status < 200 || answer.status > 299) throw refusal(answer, { baseUrl, model: '' });
  const ids = modelIds(answer.body);
  if (ids === undefined) {
    throw new ConnectorError(
      'bad_answer',
      `The server at ${baseUrl} did not answer with a list of models; is it a model server?`,
      String(answer.status),
    );
  }
  return ids;
}
