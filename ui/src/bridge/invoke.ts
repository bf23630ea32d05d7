// The UI layer's one door to the host: a command name, a JSON object of arguments, a JSON result.

export type CommandArgs = Record<string, unknown>;
export type CommandOptions = Record<string, unknown>;

interface HostBridge {
  invoke(cmd: string, args: CommandArgs, options?: CommandOptions): Promise<unknown>;
}

declare global {
  interface Window {
    __PELLORA__?: HostBridge;
  }
}

// Resolves with the command's JSON result; rejects with the plain error text (a string, not an
// Error), exactly as the host sent it.
export function invokeCommand<T = unknown>(
  name: string,
  args: CommandArgs = {},
  options?: CommandOptions,
): Promise<T> {
  const bridge = window.__PELLORA__;
  if (!bridge) return Promise.reject('The host bridge is not available');
  return bridge.invoke(name, args, options) as Promise<T>;
}
