// The placeholder shell: loads the local store at start, logs a store it cannot open, runs the poll.
import { cleanup, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import statements from '../store/statements.json';
import { mentionRow } from '../test-support/rows';

const invoke = vi.fn();
vi.mock('../bridge/invoke', () => ({ invokeCommand: (...args: unknown[]) => invoke(...args) }));

afterEach(() => {
  cleanup();
  invoke.mockReset();
  vi.resetModules();
});

describe('AppShell', () => {
  it('loads the local store and shows what it holds', async () => {
    // One stored mention and no connections: a shell that counted the wrong rows shows it.
    invoke.mockImplementation(async (name: string, args: { query?: string }) => {
      if (name === 'plugin:sql|load') return 'sqlite:pellora.db';
      if (args.query === statements.listMentions) return [mentionRow('slack-1')];
      return [];
    });
    const { AppShell } = await import('./AppShell');
    render(<AppShell />);
    await waitFor(() => expect(screen.getByTestId('app-shell').dataset.loading).toBe('false'));
    expect(screen.getByTestId('app-shell').textContent).toContain('1 items · 0 sources connected');
  });

  it('polls every five minutes while mounted and shows what the poll reloaded; not after tear-down', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let stored = [mentionRow('slack-1')];
    invoke.mockImplementation(async (name: string, args: { query?: string }) => {
      if (name === 'plugin:sql|load') return 'sqlite:pellora.db';
      if (args.query === statements.listMentions) return stored;
      return [];
    });
    try {
      const { AppShell } = await import('./AppShell');
      const { unmount } = render(<AppShell />);
      await waitFor(() => expect(screen.getByTestId('app-shell').textContent).toContain('1 items'));
      stored = [mentionRow('slack-1'), mentionRow('slack-2')];
      await vi.advanceTimersByTimeAsync(300_000);
      await waitFor(() => expect(screen.getByTestId('app-shell').textContent).toContain('2 items'));
      unmount();
      const calls = invoke.mock.calls.length;
      await vi.advanceTimersByTimeAsync(600_000);
      expect(invoke.mock.calls.length).toBe(calls);
    } finally {
      vi.useRealTimers();
      log.mockRestore();
    }
  });

  it('logs a store that cannot be opened and keeps running', async () => {
    invoke.mockRejectedValue('pellora.db is not a SQLite database');
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { AppShell } = await import('./AppShell');
    render(<AppShell />);
    await waitFor(() => expect(screen.getByTestId('app-shell').dataset.loading).toBe('false'));
    expect(log).toHaveBeenCalledWith(
      'Failed to load local data on startup:',
      'pellora.db is not a SQLite database',
    );
    log.mockRestore();
  });
});
