// The five-minute poll timer: an object the shell owns, started on mount and stopped on tear-down.
import { runPoll } from './poll';
import type { ShellLists } from './engine';

export const POLL_INTERVAL_MS = 300_000;

export interface PollTimer {
  // The first poll comes one interval after the start, not at once. A tick that comes while the
  // previous poll still runs is skipped, so two polls never notify the same mentions or record
  // the same digest slot twice.
  start(lists: ShellLists): void;
  // A poll still running then refreshes nothing.
  stop(): void;
  // A poll at once, after the one in flight if any (it is not skipped: the caller wants a run
  // that starts now). Resolves when it is done; never fails.
  pollNow(): Promise<void>;
}

const detached: ShellLists = { setMentions: () => undefined, setConnections: () => undefined };

export function createPollTimer(poll: (lists: ShellLists) => Promise<void> = runPoll): PollTimer {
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

  const startPoll = (): Promise<void> => {
    const run = poll(currentShell).finally(() => {
      if (running === run) running = undefined;
    });
    running = run;
    return run;
  };
  const stop = (): void => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
    shell = detached;
  };
  return {
    start(lists) {
      stop();
      shell = lists;
      timer = setInterval(() => {
        if (running === undefined) void startPoll();
      }, POLL_INTERVAL_MS);
    },
    stop,
    async pollNow() {
      while (running !== undefined) await running;
      await startPoll();
    },
  };
}
