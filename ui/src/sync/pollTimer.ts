// The five-minute poll timer the shell starts on mount and stops on tear-down.
import { runPoll, type ShellLists } from './poll';

export const POLL_INTERVAL_MS = 300_000;

const detached: ShellLists = { setMentions: () => undefined, setConnections: () => undefined };
let shell: ShellLists = detached;
// Looked up when a poll hands its lists over, so a poll still running when the shell is torn
// down refreshes nothing.
const currentShell: ShellLists = {
  setMentions: (mentions) => shell.setMentions(mentions),
  setConnections: (connections) => shell.setConnections(connections),
  trackSync: (sync) => (shell.trackSync ? shell.trackSync(sync) : sync),
};

let timer: ReturnType<typeof setInterval> | undefined;
let running: Promise<void> | undefined;

function startPoll(): Promise<void> {
  const run = runPoll(currentShell).finally(() => {
    if (running === run) running = undefined;
  });
  running = run;
  return run;
}

// The first poll comes one interval after the start, not at once. A tick that comes while the
// previous poll still runs is skipped, so two polls never notify the same mentions or record the
// same digest slot twice.
export function startPollTimer(lists: ShellLists): void {
  stopPollTimer();
  shell = lists;
  timer = setInterval(() => {
    if (running === undefined) void startPoll();
  }, POLL_INTERVAL_MS);
}

export function stopPollTimer(): void {
  if (timer !== undefined) clearInterval(timer);
  timer = undefined;
  shell = detached;
}

// A poll at once, after the one in flight if any (it is not skipped: the caller wants a run that
// starts now). Resolves when it is done; never fails.
export async function pollNow(): Promise<void> {
  while (running !== undefined) await running;
  await startPoll();
}
