// The tray's count follows the shell's list: told once the list is read, again whenever the number
// of waiting mentions changes, and again after a failed telling.
import { describe, expect, it, vi } from 'vitest';
import type { Mention } from '../store/types';
import { fakeBridge } from '../test-support/fakeBridge';
import { mentionRecord } from '../test-support/rows';
import { createShellStore, type ShellState } from './shellState';
import { followTrayCount } from './trayCount';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const list = (...statuses: Mention['status'][]) =>
  statuses.map((status, i) => mentionRecord(`m${i}`, { status }));

describe('followTrayCount', () => {
  it.each<{ name: string; changes: Partial<ShellState>[]; told: number[] }>([
    {
      name: 'nothing before the stored list is read, then what Triage counts',
      changes: [{ mentions: list('new') }, { loading: false }, { mentions: list('new', 'done') }],
      told: [1],
    },
    {
      name: 'a dismiss, a snooze and a sync that brings more',
      changes: [
        { loading: false, mentions: list('new', 'new', 'new') },
        { mentions: list('new', 'new', 'done') },
        { mentions: list('new', 'snoozed', 'done') },
        { mentions: list('new', 'snoozed', 'done', 'new', 'new') },
      ],
      told: [3, 2, 1, 3],
    },
    {
      name: 'nothing left waiting is said too',
      changes: [{ loading: false, mentions: list('new') }, { mentions: list('done') }],
      told: [1, 0],
    },
    {
      name: 'changes that leave the count alone say nothing',
      changes: [{ loading: false }, { syncsRunning: 1 }, { syncsRunning: 0 }, { mentions: [] }],
      told: [0],
    },
  ])('$name', ({ changes, told }) => {
    const calls = fakeBridge();
    const store = createShellStore();
    followTrayCount(store);
    for (const change of changes) store.update(() => change);
    expect(calls).toEqual(told.map((count) => ({ name: 'tray_set_count', args: { count } })));
  });

  it('tells the same count again after the host failed to take it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let fail = true;
    const calls = fakeBridge(() => (fail ? Promise.reject('tray gone') : null));
    const store = createShellStore();
    followTrayCount(store);
    store.update(() => ({ loading: false, mentions: list('new') }));
    await vi.waitFor(() =>
      expect(log).toHaveBeenCalledWith('Failed to update the tray count:', 'tray gone'),
    );
    fail = false;
    store.update(() => ({ syncsRunning: 1 }));
    expect(calls.map((c) => c.args)).toEqual([{ count: 1 }, { count: 1 }]);
    log.mockRestore();
  });

  it('stops telling once unfollowed', () => {
    const calls = fakeBridge();
    const store = createShellStore();
    const stop = followTrayCount(store);
    store.update(() => ({ loading: false }));
    stop();
    store.update(() => ({ mentions: list('new') }));
    expect(calls).toHaveLength(1);
  });
});
