// The UI layer's one door to the host: a command name, a JSON object of arguments, a JSON result.
import type { CommandArgs, CommandName, CommandResult } from './commands';

export type { CommandArgs, CommandName, CommandResult, HostCommands } from './commands';
export type CommandOptions = Record<string, unknown>;

interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>, options?: CommandOptions): Promise<unknown>;
}

declare global {
  interface Window {
    __PELLORA__?: HostBridge;
  }
}

// Arguments may be left out only for commands whose arguments are all optional.
type InvokeRest<N extends CommandName> =
  Record<string, never> extends CommandArgs<N>
    ? [args?: CommandArgs<N>, options?: CommandOptions]
    : [args: CommandArgs<N>, options?: CommandOptions];

// Resolves with the command's JSON result; rejects with the plain error text (a string, not an
// Error), exactly as the host sent it.
export function invokeCommand<N extends CommandName>(
  name: N,
  ...[args, options]: InvokeRest<N>
): Promise<CommandResult<N>> {
  const bridge = window.__PELLORA__;
  if (!bridge) return Promise.reject('The host bridge is not available');
  const sent: Record<string, unknown> = { ...(args ?? {}) };
  return bridge.invoke(name, sent, options) as Promise<CommandResult<N>>;
}
