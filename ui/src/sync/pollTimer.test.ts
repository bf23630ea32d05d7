// The poll timer: its first run one interval after the start, a tick skipped while a poll runs,
// tear-down, the poll at once that waits its turn, and each timer's state its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShellLists } from './engine';
import { createPollTimer, type PollTimer } from './pollTimer';

// Each poll waits until the test finishes it, so the test decides what is still running.
const polls: { lists: ShellLists; finish: () => void }[] = [];
vi.mock('./poll', () => ({
  runPoll: (lists: ShellLists) =>
    new Promise<void>((finish) => {
      polls.push({ lists, finish });
    }),
}));

let timer: PollTimer;
beforeEach(() => {
  vi.useFakeTimers();
  polls.length = 0;
  timer = createPollTimer();
});
afterEach(() => {
  timer.stop();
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
    timer.start(shell);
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
    timer.start(lists());
    await vi.advanceTimersByTimeAsync(300_000);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(1);
    await finish(0);
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(2);
  });

  it('stops on tear-down; a poll still running then refreshes nothing', async () => {
    const shell = lists();
    timer.start(shell);
    await vi.advanceTimersByTimeAsync(300_000);
    timer.stop();
    polls[0]?.lists.setMentions([]);
    polls[0]?.lists.setConnections([]);
    await finish(0);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(polls).toHaveLength(1);
    expect(shell.setMentions).not.toHaveBeenCalled();
    expect(shell.setConnections).not.toHaveBeenCalled();
  });

  it('a poll at once waits for the running one, then runs its own; the next tick waits for it', async () => {
    timer.start(lists());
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

  it('keeps its state to itself: another timer neither waits for its poll nor stops it', async () => {
    const other = createPollTimer();
    timer.start(lists());
    other.start(lists());
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(2);
    other.stop();
    await finish(1);
    // Its own poll at once, although the first timer's still runs.
    let done = false;
    void other.pollNow().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(polls).toHaveLength(3);
    await finish(2);
    expect(done).toBe(true);
    await finish(0);
    // Only the timer still started ticks on.
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(4);
  });
});
