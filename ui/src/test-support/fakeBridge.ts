// For tests of anything that calls the host: a stand-in for the host that answers each command and records every call.
import { vi, type Mock } from 'vitest';
import { invokeCommand } from '../bridge/invoke';

type AnyArgs = Record<string, unknown>;

export interface Call {
  name: string;
  args: AnyArgs;
}

// Needs `vi.mock('../bridge/invoke')` in the test file. `answer` gives a command's result; a
// rejected promise stands for a failed command.
export function fakeBridge(answer: (name: string, args: AnyArgs) => unknown = () => null): Call[] {
  const calls: Call[] = [];
  // The typed table is checked where commands are called; the stand-in sees plain names and JSON.
  const mock = vi.mocked(invokeCommand) as unknown as Mock<
    (name: string, args?: AnyArgs) => Promise<unknown>
  >;
  mock.mockImplementation(async (name: string, args: AnyArgs = {}) => {
    // A copy, as the bridge sends JSON text: later changes by the caller must not show here.
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) as AnyArgs });
    return answer(name, args);
  });
  return calls;
}
