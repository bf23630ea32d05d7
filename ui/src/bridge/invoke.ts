// The UI layer's one door to the host: a command name, a JSON object of arguments, a JSON result.
import type { CommandArgs, CommandName, CommandResult } from './commands';
import { isErrorCode, type ErrorCode } from './errors';

export type { CommandArgs, CommandName, CommandResult, HostCommands } from './commands';
export type { ErrorCode } from './errors';
export type CommandOptions = Record<string, unknown>;

// What the host's page-side shim answers through `call`.
type Envelope = { ok: true; value: unknown } | { ok: false; error: string; code: string };

interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>, options?: CommandOptions): Promise<unknown>;
  // Stand-ins for the host may leave it out; invokeResult then answers bridge.unavailable.
  call?(cmd: string, args: Record<string, unknown>, options?: CommandOptions): Promise<Envelope>;
}

declare global {
  interface Window {
    __PELLORA__?: HostBridge;
  }
}

const NO_BRIDGE = 'The host bridge is not available';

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
  if (!bridge) return Promise.reject(NO_BRIDGE);
  const sent: Record<string, unknown> = { ...(args ?? {}) };
  return bridge.invoke(name, sent, options) as Promise<CommandResult<N>>;
}

// A call's outcome as a value: the result, or the host's error text with its code to branch on.
export type CommandOutcome<N extends CommandName> =
  { ok: true; value: CommandResult<N> } | { ok: false; error: string; code: ErrorCode };

// Never rejects: a failure resolves with the same text invokeCommand rejects with, beside its code.
export async function invokeResult<N extends CommandName>(
  name: N,
  ...[args, options]: InvokeRest<N>
): Promise<CommandOutcome<N>> {
  const bridge = window.__PELLORA__;
  if (!bridge?.call) return { ok: false, error: NO_BRIDGE, code: 'bridge.unavailable' };
  const sent: Record<string, unknown> = { ...(args ?? {}) };
  let reply: Envelope;
  try {
    reply = await bridge.call(name, sent, options);
  } catch (e) {
    return { ok: false, error: typeof e === 'string' ? e : String(e), code: 'bridge.unavailable' };
  }
  if (reply.ok) return { ok: true, value: reply.value as CommandResult<N> };
  // A host built from another table than this page: the words still stand, the code is unknown.
  return { ok: false, error: reply.error, code: isErrorCode(reply.code) ? reply.code : 'internal' };
}
