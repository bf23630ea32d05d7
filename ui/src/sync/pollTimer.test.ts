// The poll timer: its first run one interval after the start, a tick skipped while a poll runs,
// tear-down, the poll at once that waits its turn, each timer's state its own, the finish a
// hand-over waits for, and the interval a test build may set.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { sandboxConfig } from '../connectors/config';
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
  delete window.__PELLORA_CONFIG__;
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

describe('finish', () => {
  it('stops the ticks and resolves once the running poll and one asked for after it are done; both still refresh the shell', async () => {
    const shell = lists();
    timer.start(shell);
    await vi.advanceTimersByTimeAsync(300_000);
    void timer.pollNow();
    let finished = false;
    void timer.finish().then(() => (finished = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(finished).toBe(false);
    polls[0]?.lists.setMentions([]);
    await finish(0);
    expect(polls).toHaveLength(2);
    expect(finished).toBe(false);
    await finish(1);
    expect(finished).toBe(true);
    expect(shell.setMentions).toHaveBeenCalledWith([]);
    await vi.advanceTimersByTimeAsync(900_000);
    expect(polls).toHaveLength(2);
  });

  it('resolves at once when no poll runs', async () => {
    timer.start(lists());
    await expect(timer.finish()).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(300_000);
    expect(polls).toHaveLength(0);
  });
});

describe('the interval', () => {
  it.each([
    { name: 'a positive number', given: 2_500, expected: 2_500 },
    { name: 'none', given: undefined, expected: 300_000 },
    { name: 'zero', given: 0, expected: 300_000 },
    { name: 'a negative number', given: -1, expected: 300_000 },
    { name: 'not a number', given: Number.NaN, expected: 300_000 },
    { name: 'infinity', given: Number.POSITIVE_INFINITY, expected: 300_000 },
    { name: 'a text', given: '2500', expected: 300_000 },
  ])('is the configured one when it is $name, else five minutes', async ({ given, expected }) => {
    // As the host sends it: a JSON value, whatever its type.
    window.__PELLORA_CONFIG__ = { ...sandboxConfig, pollIntervalMs: given as number | undefined };
    timer.start(lists());
    await vi.advanceTimersByTimeAsync(expected - 1);
    expect(polls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toHaveLength(1);
  });
});
