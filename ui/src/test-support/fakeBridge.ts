// For tests of anything that calls the host: a stand-in for the host that answers each command and records every call.
import { vi, type Mock } from 'vitest';
import { invokeCommand, invokeResult } from '../bridge/invoke';
import type { ErrorCode } from '../bridge/errors';

type AnyArgs = Record<string, unknown>;

export interface Call {
  name: string;
  args: AnyArgs;
}

// A failed command with the code the host sends beside its text. Thrown or rejected by an
// `answer`: invokeCommand rejects with the text alone, invokeResult gives both. A plain rejected
// text reaches invokeResult with the code "internal".
export class HostFailure {
  constructor(
    readonly code: ErrorCode,
    readonly error: string,
  ) {}
}

// Needs `vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }))`
// in the test file. `answer` gives a command's result; a rejected promise stands for a failed
// command.
export function fakeBridge(answer: (name: string, args: AnyArgs) => unknown = () => null): Call[] {
  const calls: Call[] = [];
  // The typed table is checked where commands are called; the stand-in sees plain names and JSON.
  const mock = vi.mocked(invokeCommand) as unknown as Mock<
    (name: string, args?: AnyArgs) => Promise<unknown>
  >;
  const run = async (name: string, args: AnyArgs = {}): Promise<unknown> => {
    // A copy, as the bridge sends JSON text: later changes by the caller must not show here.
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) as AnyArgs });
    return answer(name, args);
  };
  mock.mockImplementation(async (name: string, args: AnyArgs = {}) => {
    try {
      return await run(name, args);
    } catch (e) {
      throw e instanceof HostFailure ? e.error : e;
    }
  });
  const resultMock = vi.mocked(invokeResult) as unknown as Mock<
    (name: string, args?: AnyArgs) => Promise<unknown>
  >;
  // Older test files mock the module with invokeCommand alone.
  if (vi.isMockFunction(resultMock)) {
    resultMock.mockImplementation(async (name: string, args: AnyArgs = {}) => {
      try {
        return { ok: true, value: await run(name, args) };
      } catch (e) {
        if (e instanceof HostFailure) return { ok: false, error: e.error, code: e.code };
        return { ok: false, error: typeof e === 'string' ? e : String(e), code: 'internal' };
      }
    });
  }
  return calls;
}
