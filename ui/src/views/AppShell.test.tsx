// The shell against an in-memory store: start-up and its failures, the name prompt, the actions on
// a mention, view switching, the notification's navigate event and the background poll.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { useState } from 'preact/hooks';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import type { Connector } from '../connectors';
import statements from '../store/statements.json';
import type { Connection, Mention } from '../store/types';
import { testConnector } from '../test-support/connectors';
import { fakeStore, type FakeStoreOptions } from '../test-support/fakeStore';
import { mentionRecord } from '../test-support/rows';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The Triage list and the detail panel are their own components; here they only expose what the
// shell hands them.
vi.mock('./triage/TriageView', () => ({
  TriageView: (props: {
    mentions: Mention[];
    userName: string | null;
    onSelect(id: string): void;
  }) => (
    <ul data-testid="triage" data-user={props.userName ?? ''}>
      {props.mentions.map((m) => (
        <li key={m.id}>
          <button onClick={() => props.onSelect(m.id)}>open {m.id}</button>
        </li>
      ))}
    </ul>
  ),
}));

interface DetailProps {
  mention: Mention;
  onClose(): void;
  onSend(mention: Mention, text: string): Promise<void>;
  onSnooze(id: string): Promise<void>;
  onDismiss(id: string): Promise<void>;
  draftingEnabled: boolean;
  onDraft(tone: 'Brief', onText: (soFar: string) => void): Promise<string>;
  onOpenSettings(): void;
}

vi.mock('./triage/MentionDetail', () => ({
  MentionDetail: ({
    mention,
    onClose,
    onSend,
    onSnooze,
    onDismiss,
    draftingEnabled,
    onDraft,
    onOpenSettings,
  }: DetailProps) => {
    const [failure, setFailure] = useState('');
    const run = (action: Promise<unknown>) =>
      action.catch((e: unknown) => setFailure(e instanceof Error ? e.message : String(e)));
    return (
      <section data-testid="detail" data-id={mention.id} data-drafting={String(draftingEnabled)}>
        <button onClick={onClose}>close</button>
        <button onClick={() => run(onDraft('Brief', () => {}))}>draft</button>
        <button onClick={onOpenSettings}>drafting settings</button>
        <button onClick={() => run(onSend(mention, ' thanks '))}>send</button>
        <button onClick={() => run(onSnooze(mention.id))}>snooze</button>
        <button onClick={() => run(onDismiss(mention.id))}>dismiss</button>
        <p data-testid="detail-error">{failure}</p>
      </section>
    );
  },
}));

const mention = (id: string, connectorId = 'slack'): Mention =>
  mentionRecord(id, {
    connectorId,
    source: connectorId,
    createdAt: `2024-05-01T09:00:0${id.length % 10}.000Z`,
  });

function connection(connectorId: string, status: Connection['status'] = 'connected'): Connection {
  return {
    connectorId,
    provider: connectorId,
    connectedAs: 'ada',
    status,
    connectedAt: '',
  } as Connection;
}

const fakeConnector = (id: string, name: string, sendReply?: Connector['sendReply']): Connector =>
  testConnector(id, { name, ...(sendReply ? { sendReply } : {}) });

let consoleError: MockInstance<typeof console.error>;

beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  consoleError.mockRestore();
  // The store handle is shared per module instance; each test starts from a fresh one.
  vi.resetModules();
});

// Mounts the shell over a fake store; connectors are registered in the same module instance.
async function mount(options: FakeStoreOptions, connectors: Connector[] = []) {
  const store = fakeStore(options);
  const { registerConnector } = await import('../connectors');
  for (const c of connectors) registerConnector(c);
  const { AppShell } = await import('./AppShell');
  const view = render(<AppShell />);
  await waitFor(() => expect(screen.getByTestId('app-shell').dataset.loading).toBe('false'));
  return { store, ...view };
}

const named = { userName: 'Ada King' };
const shellText = () => screen.getByTestId('app-shell').textContent ?? '';
const loggedWith = (text: string) => consoleError.mock.calls.some(([first]) => first === text);

describe('start-up', () => {
  it('loads preferences and lists and shows the sidebar with the user and connected sources', async () => {
    await mount(
      {
        preferences: named,
        mentions: [mention('m1')],
        connections: [connection('slack'), connection('gone-away'), connection('outlook', 'error')],
      },
      [fakeConnector('slack', 'Slack')],
    );
    await waitFor(() => expect(screen.getByTestId('triage').textContent).toContain('open m1'));
    expect(screen.getByTestId('triage').dataset.user).toBe('Ada King');
    const sources = [...document.querySelectorAll('.sidebar-source-name')].map(
      (e) => e.textContent,
    );
    // An unregistered connector is listed by its id; one not connected is left out.
    expect(sources).toEqual(['Slack', 'gone-away']);
    expect(document.querySelector('.sidebar-avatar')?.textContent).toBe('AK');
  });

  it('without a connected source the sidebar has no sources block', async () => {
    await mount({ preferences: named, connections: [connection('slack', 'disconnected')] });
    expect(shellText()).not.toContain('Sources');
    expect(document.querySelector('.sidebar-divider')).toBeNull();
  });

  it('a store that cannot be opened is logged, loading ends and the name prompt shows', async () => {
    await mount({ answer: () => Promise.reject('pellora.db is not a SQLite database') });
    expect(consoleError).toHaveBeenCalledWith(
      'Failed to load local data on startup:',
      'pellora.db is not a SQLite database',
    );
    expect(screen.getByText('Welcome to Pellora')).toBeTruthy();
    expect(document.querySelector('.sidebar')).toBeNull();
  });

  it('a list that cannot be read keeps the preferences already read', async () => {
    await mount({
      preferences: named,
      answer: (_name, args) =>
        args.query === statements.listMentions
          ? Promise.reject(new Error('disk I/O error'))
          : undefined,
    });
    expect(loggedWith('Failed to load local data on startup:')).toBe(true);
    expect(screen.getByTestId('triage').children).toHaveLength(0);
    expect(document.querySelector('.sidebar-user-name')?.textContent).toBe('Ada King');
  });

  it('a stored empty name counts as no name', async () => {
    await mount({ preferences: { userName: '' } });
    expect(screen.getByPlaceholderText('Your name')).toBeTruthy();
  });

  it('a failing reload after the start-up sync is logged and the shell keeps what it has', async () => {
    let lists = 0;
    await mount({
      preferences: named,
      mentions: [mention('m1')],
      answer: (_name, args) =>
        args.query === statements.listMentions && ++lists > 1
          ? Promise.reject(new Error('database is locked'))
          : undefined,
    });
    await waitFor(() => expect(loggedWith('Background sync failed on startup:')).toBe(true));
    expect(screen.getByTestId('triage').textContent).toContain('open m1');
  });
});

describe('name prompt', () => {
  const button = () => screen.getByRole('button', { name: /Continue|Saving…/ });
  const field = () => screen.getByPlaceholderText<HTMLInputElement>('Your name');

  it('has the field focused and stays inert for a name of only spaces', async () => {
    const { store } = await mount({});
    expect(document.activeElement).toBe(field());
    fireEvent.input(field(), { target: { value: '   ' } });
    expect(button().className).toContain('name-prompt-button-inert');
    fireEvent.click(button());
    fireEvent.submit(field().form!);
    await Promise.resolve();
    expect(store.preferences.has('userName')).toBe(false);
  });

  it('saves the name trimmed and shows the window', async () => {
    const { store } = await mount({});
    fireEvent.input(field(), { target: { value: '  Ada King  ' } });
    expect(button().className).toContain('name-prompt-button-active');
    fireEvent.click(button());
    await waitFor(() => expect(screen.getByTestId('triage')).toBeTruthy());
    expect(store.preferences.get('userName')).toBe('Ada King');
    expect(document.querySelector('.sidebar-avatar')?.textContent).toBe('AK');
  });

  it.each([
    [new Error('attempt to write a readonly database'), 'attempt to write a readonly database'],
    [
      'database or disk is full',
      'The disk is full, so Pellora could not save; free some space and try again',
    ],
    [{ code: 8 }, 'Something went wrong saving that — try again.'],
  ])('a failed save (%j) is logged and shown under the button', async (failure, shown) => {
    await mount({
      answer: (_name, args) =>
        args.query === statements.savePreference ? Promise.reject(failure) : undefined,
    });
    fireEvent.input(field(), { target: { value: 'Ada' } });
    fireEvent.click(button());
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    expect(consoleError).toHaveBeenCalledWith('Failed to save your name:', failure);
    expect(button().textContent).toBe('Continue');
  });
});

describe('actions on a mention', () => {
  const open = async (id: string) => {
    fireEvent.click(await screen.findByText(`open ${id}`));
    return screen.findByTestId('detail');
  };
  const statusWrite = (_name: string, args: Record<string, unknown>) =>
    args.query === statements.updateMentionStatus || args.query === statements.markMentionReplied
      ? Promise.reject(new Error('disk is full'))
      : undefined;

  it('send goes through the mention connector, Jira included, then marks it done', async () => {
    const sent: [string, string][] = [];
    const { store } = await mount(
      { preferences: named, mentions: [mention('m1', 'jira'), mention('m22')] },
      [
        fakeConnector('jira', 'Jira', async (m, text) => {
          sent.push([m.id, text]);
        }),
      ],
    );
    await open('m1');
    fireEvent.click(screen.getByText('send'));
    await waitFor(() => expect(screen.queryByTestId('detail')).toBeNull());
    expect(sent).toEqual([['m1', ' thanks ']]);
    expect(store.mentions.get('m1')?.status).toBe('done');
  });

  it('a connector without a reply operation sends nothing, keeps the status and says why', async () => {
    const { store } = await mount({ preferences: named, mentions: [mention('m1', 'slack')] }, [
      fakeConnector('slack', 'Slack'),
    ]);
    await open('m1');
    fireEvent.click(screen.getByText('send'));
    await waitFor(() =>
      expect(screen.getByTestId('detail-error').textContent).toBe(
        'Pellora cannot reply to Slack items, so nothing was sent. Your reply is kept.',
      ),
    );
    expect(store.mentions.get('m1')?.status).toBe('new');
  });

  it('a failing send reaches the panel and leaves the status alone', async () => {
    const { store } = await mount({ preferences: named, mentions: [mention('m1', 'jira')] }, [
      fakeConnector('jira', 'Jira', () => Promise.reject(new Error('comment refused: 403'))),
    ]);
    await open('m1');
    fireEvent.click(screen.getByText('send'));
    await waitFor(() =>
      expect(screen.getByTestId('detail-error').textContent).toBe('comment refused: 403'),
    );
    expect(store.mentions.get('m1')?.status).toBe('new');
  });

  it.each([
    ['snooze', 'snoozed'],
    ['dismiss', 'done'],
  ])('%s stores the status and closes the panel', async (action, status) => {
    const { store } = await mount({ preferences: named, mentions: [mention('m1')] });
    await open('m1');
    fireEvent.click(screen.getByText(action));
    await waitFor(() => expect(screen.queryByTestId('detail')).toBeNull());
    expect(store.mentions.get('m1')?.status).toBe(status);
  });

  it.each([
    ['snooze', 'disk is full'],
    ['dismiss', 'disk is full'],
    // The reply went out: the panel must not invite a second one.
    ['send', 'Your reply was sent, but Pellora could not mark this item done.'],
  ])(
    'a %s whose status cannot be stored reaches the panel, which stays open',
    async (action, shown) => {
      const { store } = await mount(
        { preferences: named, mentions: [mention('m1')], answer: statusWrite },
        [fakeConnector('slack', 'Slack', async () => undefined)],
      );
      await open('m1');
      fireEvent.click(screen.getByText(action));
      await waitFor(() => expect(screen.getByTestId('detail-error').textContent).toBe(shown));
      expect(store.mentions.get('m1')?.status).toBe('new');
    },
  );
});

describe('views', () => {
  it('the panel learns drafting is off, asks through the shell, and its Settings link closes it', async () => {
    await mount({ preferences: named, mentions: [mention('m1')] });
    fireEvent.click(await screen.findByText('open m1'));
    const detail = await screen.findByTestId('detail');
    expect(detail.dataset.drafting).toBe('false');
    fireEvent.click(screen.getByText('draft'));
    await waitFor(() =>
      expect(screen.getByTestId('detail-error').textContent).toBe(
        'Reply drafting is off. Turn it on in Settings, under Reply drafting.',
      ),
    );
    fireEvent.click(screen.getByText('drafting settings'));
    expect(screen.queryByTestId('detail')).toBeNull();
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-current')).toBe(
      'page',
    );
  });

  it('the panel learns drafting is on once it is stored so', async () => {
    await mount({ preferences: { ...named, draftingEnabled: 'true' }, mentions: [mention('m1')] });
    fireEvent.click(await screen.findByText('open m1'));
    expect((await screen.findByTestId('detail')).dataset.drafting).toBe('true');
  });

  it('every sidebar switch closes the panel; Triage again reloads and syncs', async () => {
    const { store } = await mount({ preferences: named, mentions: [mention('m1')] });
    fireEvent.click(await screen.findByText('open m1'));
    await screen.findByTestId('detail');
    store.mentions.set('m22', mention('m22'));
    const before = store.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Triage' }));
    expect(screen.queryByTestId('detail')).toBeNull();
    await screen.findByText('open m22');
    // The sync wakes due snoozes before anything else: its statement shows the sync started.
    await waitFor(() =>
      expect(
        store.calls.slice(before).some((c) => c.args.query === statements.wakeSnoozedMentions),
      ).toBe(true),
    );
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(screen.queryByTestId('triage')).toBeNull();
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-current')).toBe(
      'page',
    );
  });

  it("the Map's own Triage switch shows Triage without reloading or syncing", async () => {
    const { store } = await mount({ preferences: named, mentions: [mention('m1')] });
    await waitFor(() => expect(screen.queryByText('Syncing…')).toBeNull());
    const before = store.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Map' }));
    // Picking Map in the sidebar reloads the lists; let that finish before counting.
    await waitFor(() =>
      expect(
        store.calls.slice(before).some((c) => c.args.query === statements.listConnections),
      ).toBe(true),
    );
    const settled = store.calls.length;
    const viewSwitch = screen.getByRole('group', { name: 'View' });
    fireEvent.click(within(viewSwitch).getByRole('button', { name: 'Triage' }));
    await screen.findByText('open m1');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(store.calls.length).toBe(settled);
  });

  it('the notification navigate event brings Triage back', async () => {
    await mount({ preferences: named, mentions: [mention('m1')] });
    fireEvent.click(screen.getByRole('button', { name: 'Map' }));
    expect(screen.queryByTestId('triage')).toBeNull();
    window.dispatchEvent(new CustomEvent('pellora:navigate', { detail: 'nowhere' }));
    expect(screen.queryByTestId('triage')).toBeNull();
    window.dispatchEvent(new CustomEvent('pellora:navigate', { detail: 'triage' }));
    await screen.findByTestId('triage');
  });
});

it('polls every five minutes while mounted and shows what the poll reloaded; not after tear-down', async () => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  try {
    const { store, unmount } = await mount({ preferences: named, mentions: [mention('m1')] });
    await screen.findByText('open m1');
    store.mentions.set('m22', mention('m22'));
    await vi.advanceTimersByTimeAsync(300_000);
    await screen.findByText('open m22');
    unmount();
    const calls = store.calls.length;
    await vi.advanceTimersByTimeAsync(600_000);
    expect(store.calls.length).toBe(calls);
  } finally {
    vi.useRealTimers();
  }
});

it('the sidebar says "Syncing…" while a start-up or poll sync runs, and only then', async () => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  try {
    const fetches: Array<() => void> = [];
    const slow: Connector = {
      ...fakeConnector('slack', 'Slack'),
      fetchMentions: () => new Promise((resolve) => fetches.push(() => resolve([]))),
    };
    await mount({ preferences: named }, [slow]);
    const hint = () => screen.queryByRole('status')?.textContent ?? null;
    await waitFor(() => expect(fetches).toHaveLength(1));
    expect(hint()).toBe('Syncing…');
    fetches[0]!();
    await waitFor(() => expect(hint()).toBeNull());

    await vi.advanceTimersByTimeAsync(300_000);
    await waitFor(() => expect(fetches).toHaveLength(2));
    expect(hint()).toBe('Syncing…');
    fetches[1]!();
    await waitFor(() => expect(hint()).toBeNull());
  } finally {
    vi.useRealTimers();
  }
});
