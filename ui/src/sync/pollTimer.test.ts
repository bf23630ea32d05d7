// The poll timer: its first run one interval after the start, a tick skipped while a poll runs,
// tear-down, and the poll at once that waits its turn.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellLists } from './poll';

// Each poll waits until the test finishes it, so the test decides what is still running.
const polls: { lists: ShellLists; finish: () => void }[] = [];
vi.mock('./poll', () => ({
  runPoll: (lists: ShellLists) =>
    new Promise<void>((finish) => {
      polls.push({ lists, finish });
    }),
}));

let timer: typeof import('./pollTimer');
beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  polls.length = 0;
  timer = await import('./pollTimer');
});
afterEach(() => {
  timer.stopPollTimer();
  vi.useRealTimers();
});

const lists = (): ShellLists => ({ setMentions: vi.fn(), setConnections: vi.fn() });
const finish = async (index: number) => {
  polls[index]?.finish();
  await vi.advanceTimersByTimeAsync(0);
};

describe('poll timer', () => {
  it('polls every 300 000 ms from the start, the first not at once, and hands over the shell', async () => {
    const shell = lists();
    timer.startPollTimer(shell);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(polls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toHaveLength(1);
    polls[0]?.lists.setMentions([]);
    expect(shell.setMentions).toHaveBeenCalledWith([]);
    await finish(0);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(2);
  });

  it('skips a tick while the previous poll still runs', async () => {
    timer.startPollTimer(lists());
    await vi.advanceTimersByTimeAsync(300_000);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(1);
    await finish(0);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(2);
  });

  it('stops on tear-down; a poll still running then refreshes nothing', async () => {
    const shell = lists();
    timer.startPollTimer(shell);
    await vi.advanceTimersByTimeAsync(300_000);
    timer.stopPollTimer();
    polls[0]?.lists.setMentions([]);
    polls[0]?.lists.setConnections([]);
    await finish(0);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(polls).toHaveLength(1);
    expect(shell.setMentions).not.toHaveBeenCalled();
    expect(shell.setConnections).not.toHaveBeenCalled();
  });

  it('a poll at once waits for the running one, then runs its own; the next tick waits for it', async () => {
    timer.startPollTimer(lists());
    await vi.advanceTimersByTimeAsync(300_000);
    let done = false;
    void timer.pollNow().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(polls).toHaveLength(1);
    await finish(0);
    expect(polls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(2);
    await finish(1);
    expect(done).toBe(true);
  });
});
