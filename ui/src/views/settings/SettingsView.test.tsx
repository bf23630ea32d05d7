// The Settings view over the real connectors and a fake store: connection cards through sign-in,
// cancel and disconnect, and every preference write with its failure.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShell, ShellContext } from '../../actions';
import { registerBuiltInConnectors } from '../../connectors';
import statements from '../../store/statements.json';
import type { Connection } from '../../store';
import type { Call } from '../../test-support/fakeBridge';
import { fakeStore, type FakeStoreOptions } from '../../test-support/fakeStore';
import { SettingsView } from './SettingsView';

vi.mock('../../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

registerBuiltInConnectors();

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
});

type AnyArgs = Record<string, unknown>;
interface HostOptions extends FakeStoreOptions {
  // Other commands' answers; undefined lets the store (or the default null) answer.
  host?: (name: string, args: AnyArgs) => unknown;
}

// A host whose redirect listener waits until the test sends the browser back, or a cancel ends it.
function mount(options: HostOptions = {}) {
  let arrive: (redirect: unknown) => void = () => undefined;
  let fail: (reason: string) => void = () => undefined;
  let waiting = false;
  let state: string | null = null;
  const store = fakeStore({
    ...options,
    answer: (name, args) => {
      const answered = options.host?.(name, args);
      if (answered !== undefined) return answered;
      switch (name) {
        case 'await_oauth_callback':
          waiting = true;
          return new Promise((resolve, reject) => {
            arrive = resolve;
            fail = reject;
          });
        case 'cancel_oauth_callback': {
          const cancelled = waiting;
          waiting = false;
          if (cancelled) fail('Sign-in cancelled');
          return cancelled;
        }
        case 'plugin:opener|open_url':
          state = new URL(String(args.url)).searchParams.get('state');
          return null;
        case 'http_post_form':
          return { access_token: 'at-1' };
        // A connector that reads whole answers: the token grant, and nothing more about the user.
        case 'http_request':
          return { status: 200, headers: {}, body: { access_token: 'at-1' } };
        default:
          return undefined;
      }
    },
  });
  render(
    <ShellContext.Provider value={createShell()}>
      <SettingsView />
    </ShellContext.Provider>,
  );
  const browserReturns = () => {
    waiting = false;
    arrive({ code: 'the-code', state });
  };
  return { store, browserReturns };
}

const connection = (connectorId: string, connectedAs = 'ada@example.com'): Connection => ({
  connectorId,
  provider: connectorId,
  connectedAs,
  status: 'connected',
  connectedAt: '2024-05-01T09:00:00.000Z',
});

const card = (id: string) => screen.getByTestId(`connection-card-${id}`);
const cardText = (id: string) => card(id).textContent ?? '';
const errorUnder = (id: string) =>
  card(id).parentElement?.querySelector('.settings-error')?.textContent ?? null;
const button = (id: string, name: RegExp) => within(card(id)).getByRole('button', { name });
const called = (calls: Call[], name: string) => calls.filter((c) => c.name === name);
const sqlWrites = (calls: Call[], query: string) =>
  calls.filter((c) => c.name === 'plugin:sql|execute' && c.args.query === query);

describe('connection cards', () => {
  it('shows each source by its display name and stored state', async () => {
    mount({ connections: [connection('slack'), connection('jira', '')] });
    await waitFor(() => expect(cardText('slack')).toContain('Connected as ada@example.com'));
    expect(cardText('jira')).toContain('Jira & Confluence');
    // An empty label reads just "Connected".
    expect(cardText('jira')).toMatch(/Connected(?! as)/);
    expect(cardText('outlook')).toContain('Not connected');
    // A label too long for the card is cut on screen; hovering shows the whole of it.
    expect(within(card('slack')).getByTitle('Connected as ada@example.com').textContent).toBe(
      'Connected as ada@example.com',
    );
    expect(button('outlook', /Connect/).textContent).toBe('Connect');
    expect(button('slack', /Disconnect/).textContent).toBe('Disconnect');
  });

  it('connects: "Connecting…" with an inert button while the browser is out, then the account', async () => {
    const { store, browserReturns } = mount();
    await waitFor(() => expect(cardText('outlook')).toContain('Not connected'));
    fireEvent.click(button('outlook', /^Connect Outlook/));
    await waitFor(() => expect(cardText('outlook')).toContain('Connecting…'));
    const inert = button('outlook', /^Connect Outlook/);
    expect(inert.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(inert);
    await waitFor(() => expect(called(store.calls, 'plugin:opener|open_url')).toHaveLength(1));
    expect(called(store.calls, 'await_oauth_callback')).toHaveLength(1);

    browserReturns();
    await waitFor(() => expect(cardText('outlook')).toContain('Connected as Outlook'));
    expect(store.connections).toEqual([
      expect.objectContaining({
        connectorId: 'outlook',
        provider: 'outlook',
        connectedAs: 'Outlook',
        status: 'connected',
      }),
    ]);
    expect(store.connections[0]?.connectedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(called(store.calls, 'keychain_set')).toHaveLength(1);
    expect(within(card('outlook')).queryByRole('button', { name: /Cancel/ })).toBeNull();
  });

  it('cancels a sign-in: the listener stops, the card is idle with no error, nothing is stored', async () => {
    const { store } = mount();
    await waitFor(() => expect(cardText('outlook')).toContain('Not connected'));
    fireEvent.click(button('outlook', /^Connect Outlook/));
    await waitFor(() => expect(called(store.calls, 'plugin:opener|open_url')).toHaveLength(1));
    fireEvent.click(button('outlook', /Cancel/));

    await waitFor(() => expect(cardText('outlook')).toContain('Not connected'));
    expect(errorUnder('outlook')).toBeNull();
    expect(called(store.calls, 'cancel_oauth_callback')).toEqual([
      { name: 'cancel_oauth_callback', args: { port: 17653 } },
    ]);
    expect(called(store.calls, 'keychain_set')).toEqual([]);
    expect(store.connections).toEqual([]);
    // And it can be tried again at once.
    expect(button('outlook', /^Connect Outlook/).getAttribute('aria-disabled')).toBe('false');
  });

  it.each([
    {
      name: 'the connector’s message',
      host: (name: string) =>
        name === 'plugin:opener|open_url' ? Promise.reject('No browser here') : undefined,
      shown: 'No browser here',
    },
    {
      name: 'the fallback for a failure without a message',
      host: (name: string) =>
        name === 'plugin:opener|open_url' ? Promise.reject({ code: 7 }) : undefined,
      shown: 'Something went wrong connecting to Slack',
    },
  ])('a failed connect shows $name and stays not connected', async ({ host, shown }) => {
    const { store } = mount({ host });
    await waitFor(() => expect(cardText('slack')).toContain('Not connected'));
    fireEvent.click(button('slack', /^Connect Slack/));
    await waitFor(() => expect(errorUnder('slack')).toBe(shown));
    expect(cardText('slack')).toContain('Not connected');
    expect(store.connections).toEqual([]);
    // The failed browser also let the listener go.
    expect(called(store.calls, 'cancel_oauth_callback')).toHaveLength(1);
  });

  it('disconnects: forgets the tokens, deletes the row, reads "Not connected"; no cancel offered', async () => {
    let finish: (value: null) => void = () => undefined;
    const { store } = mount({
      connections: [connection('slack')],
      host: (name) =>
        name === 'keychain_delete' ? new Promise((resolve) => (finish = resolve)) : undefined,
    });
    await waitFor(() => expect(cardText('slack')).toContain('Connected as'));
    fireEvent.click(button('slack', /Disconnect/));
    await waitFor(() => expect(cardText('slack')).toContain('Connecting…'));
    expect(within(card('slack')).queryByRole('button', { name: /Cancel/ })).toBeNull();
    finish(null);
    await waitFor(() => expect(cardText('slack')).toContain('Not connected'));
    expect(called(store.calls, 'keychain_delete')[0]?.args).toEqual({
      service: 'pellora-slack',
      account: 'oauth-token',
    });
    expect(store.connections).toEqual([]);
  });

  it('a disconnect whose row cannot be deleted shows why and still reads connected', async () => {
    mount({
      connections: [connection('slack')],
      host: (name, args) =>
        args.query === statements.deleteConnection
          ? Promise.reject('database is locked')
          : undefined,
    });
    await waitFor(() => expect(cardText('slack')).toContain('Connected as'));
    fireEvent.click(button('slack', /Disconnect/));
    // SQLite's own words stay out of the card: the sentence says what happened.
    await waitFor(() =>
      expect(errorUnder('slack')).toBe('Pellora’s data was busy, so this was not saved; try again'),
    );
    expect(cardText('slack')).toContain('Connected as ada@example.com');
  });
});

describe('preferences', () => {
  const titleOf = () => screen.getByTestId('quiet-hours-switch').parentElement?.textContent ?? '';
  const checkedCadence = () =>
    screen.getAllByRole('radio').find((r) => r.getAttribute('aria-checked') === 'true')?.dataset
      .testid;

  it('shows the defaults before the stored preferences arrive, then the stored ones', async () => {
    let release: () => void = () => undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    mount({
      host: (_, args) =>
        args.query === statements.loadPreferences
          ? held.then(() => [
              { key: 'digestCadence', value: 'realtime' },
              { key: 'quietHoursStart', value: '22:30' },
            ])
          : undefined,
    });
    expect(checkedCadence()).toBe('cadence-twice_daily');
    expect(screen.getByTestId('quiet-hours-switch').getAttribute('aria-checked')).toBe('true');
    expect(titleOf()).toContain('9:00 PM – 8:00 AM');
    release();
    await waitFor(() => expect(checkedCadence()).toBe('cadence-realtime'));
    expect(titleOf()).toContain('10:30 PM – 8:00 AM');
  });

  it('writes each change under its key, the selected cadence again too', async () => {
    const { store } = mount({ preferences: { digestCadence: 'twice_daily' } });
    await waitFor(() => expect(sqlWrites(store.calls, statements.loadPreferences)).toEqual([]));
    fireEvent.click(screen.getByTestId('cadence-realtime'));
    fireEvent.click(screen.getByTestId('cadence-realtime'));
    fireEvent.change(screen.getByTestId('quiet-hours-start'), { target: { value: '22:15' } });
    fireEvent.change(screen.getByTestId('quiet-hours-end'), { target: { value: '' } });
    fireEvent.click(screen.getByTestId('quiet-hours-switch'));
    await waitFor(() =>
      expect(sqlWrites(store.calls, statements.savePreference).map((c) => c.args.values)).toEqual([
        ['digestCadence', 'realtime'],
        ['digestCadence', 'realtime'],
        ['quietHoursStart', '22:15'],
        ['quietHoursEnd', ''],
        ['quietHoursEnabled', 'false'],
      ]),
    );
    expect(checkedCadence()).toBe('cadence-realtime');
  });

  it.each([
    {
      start: '21:00',
      end: '08:00',
      shown: ['9:00 PM', '8:00 AM'],
      neighbours: ['8:45 PM', '9:15 PM'],
    },
    // A time off the quarter hours is offered as it is stored, in its place among them.
    {
      start: '22:17',
      end: '00:00',
      shown: ['10:17 PM', '12:00 AM'],
      neighbours: ['10:15 PM', '10:30 PM'],
    },
  ])(
    'the time fields read $shown in the clock of the title and keep $start and $end as stored',
    async ({ start, end, shown, neighbours }) => {
      mount({ preferences: { quietHoursStart: start, quietHoursEnd: end } });
      await waitFor(() => expect(titleOf()).toContain(`${shown[0]} – ${shown[1]}`));
      const fields = ['quiet-hours-start', 'quiet-hours-end'].map((id) =>
        screen.getByTestId<HTMLSelectElement>(id),
      );
      expect(fields.map((f) => f.value)).toEqual([start, end]);
      expect(fields.map((f) => f.selectedOptions[0]?.textContent)).toEqual(shown);
      const labels = [...fields[0]!.options].map((o) => o.textContent ?? '');
      expect(labels.every((label) => /^(1[0-2]|[1-9]):[0-5]\d [AP]M$/.test(label))).toBe(true);
      const at = fields[0]!.selectedIndex;
      expect([labels[at - 1], labels[at + 1]]).toEqual(neighbours);
    },
  );

  it('turning quiet hours off hides the times and keeps them for when they come back', async () => {
    mount({ preferences: { quietHoursStart: '', quietHoursEnd: '07:45' } });
    await waitFor(() => expect(titleOf()).toContain('12:00 AM – 7:45 AM'));
    fireEvent.click(screen.getByTestId('quiet-hours-switch'));
    expect(titleOf()).toContain('Quiet hours off');
    expect(titleOf()).toContain('Notifications can arrive any time');
    expect(screen.queryByTestId('quiet-hours-start')).toBeNull();
    fireEvent.click(screen.getByTestId('quiet-hours-switch'));
    expect(screen.getByTestId<HTMLInputElement>('quiet-hours-end').value).toBe('07:45');
    expect(titleOf()).toContain('Nothing surfaces until quiet hours end');
  });

  it.each([
    {
      control: 'a cadence option',
      act: () => fireEvent.click(screen.getByTestId('cadence-once_daily')),
      shown: () => checkedCadence(),
      before: 'cadence-realtime',
      after: 'cadence-once_daily',
    },
    {
      control: 'the quiet-hours switch',
      act: () => fireEvent.click(screen.getByTestId('quiet-hours-switch')),
      shown: () => screen.getByTestId('quiet-hours-switch').getAttribute('aria-checked'),
      before: 'true',
      after: 'false',
    },
    {
      control: 'a time field',
      act: () =>
        fireEvent.change(screen.getByTestId('quiet-hours-start'), { target: { value: '23:00' } }),
      shown: () => screen.getByTestId<HTMLInputElement>('quiet-hours-start').value,
      before: '21:00',
      after: '23:00',
    },
  ])(
    'a failed write from $control shows at once, then returns to the stored value with an error',
    async ({ act, shown, before, after }) => {
      let refuse: ((reason: string) => void) | undefined;
      mount({
        preferences: { digestCadence: 'realtime' },
        host: (_, args) =>
          args.query === statements.savePreference
            ? new Promise((_, reject) => (refuse = reject))
            : undefined,
      });
      await waitFor(() => expect(shown()).toBe(before));
      act();
      expect(shown()).toBe(after);
      await waitFor(() => expect(refuse).toBeDefined());
      refuse?.('disk I/O error');
      await waitFor(() => expect(shown()).toBe(before));
      expect(screen.getByRole('alert').textContent).toBe("Couldn't save that — try again.");
    },
  );
});

describe('start at login', () => {
  // A login entry on a disk the test holds; `refuse` makes every write fail with the host's words.
  function mountWithEntry(initially: boolean, refuse?: string) {
    let onDisk = initially;
    const { store } = mount({
      host: (name, args) => {
        if (name === 'autostart_get') return { enabled: onDisk };
        if (name !== 'autostart_set') return undefined;
        if (refuse !== undefined) return Promise.reject(refuse);
        onDisk = args.enabled === true;
        return { enabled: onDisk };
      },
    });
    const toggle = () => screen.getByRole('switch', { name: 'Start Pellora when I log in' });
    return { store, toggle, onDisk: () => onDisk };
  }

  it('opens on what is stored and writes each change', async () => {
    const { store, toggle, onDisk } = mountWithEntry(true);
    await waitFor(() => expect(toggle().getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(toggle());
    await waitFor(() => expect(toggle().getAttribute('aria-disabled')).toBe('false'));
    expect(onDisk()).toBe(false);
    expect(toggle().getAttribute('aria-checked')).toBe('false');
    fireEvent.click(toggle());
    await waitFor(() => expect(onDisk()).toBe(true));
    expect(toggle().getAttribute('aria-checked')).toBe('true');
    expect(called(store.calls, 'autostart_set').map((c) => c.args)).toEqual([
      { enabled: false },
      { enabled: true },
    ]);
  });

  it('is off by default, and a failed write says why and goes back to what is stored', async () => {
    const why = "Couldn't turn on start at login: /home/a/.config/autostart: Read-only file system";
    const { toggle } = mountWithEntry(false, why);
    await waitFor(() => expect(toggle().getAttribute('aria-checked')).toBe('false'));
    fireEvent.click(toggle());
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(why));
    await waitFor(() => expect(toggle().getAttribute('aria-checked')).toBe('false'));
  });
});
