// For the store's tests: a stand-in for the host that answers each command and records every call.
import { vi } from 'vitest';
import { invokeCommand, type CommandArgs } from '../bridge/invoke';

export interface Call {
  name: string;
  args: CommandArgs;
}

// Needs `vi.mock('../bridge/invoke')` in the test file. `answer` gives a command's result; a
// rejected promise stands for a failed command.
export function fakeBridge(
  answer: (name: string, args: CommandArgs) => unknown = () => null,
): Call[] {
  const calls: Call[] = [];
  vi.mocked(invokeCommand).mockImplementation(async (name: string, args: CommandArgs = {}) => {
    // A copy, as the bridge sends JSON text: later changes by the caller must not show here.
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) as CommandArgs });
    return answer(name, args);
  });
  return calls;
}
