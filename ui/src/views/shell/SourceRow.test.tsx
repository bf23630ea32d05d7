// Sync health on screen: the sidebar's source rows and the Settings cards say how each source's
// syncs are going, Reconnect is one click away on both, and the rows follow connects and
// disconnects at once.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import type { Connector } from '../../connectors';
import type { Connection } from '../../store/types';
import { testConnector } from '../../test-support/connectors';
import { fakeStore, type FakeStoreOptions } from '../../test-support/fakeStore';

vi.mock('../../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));
vi.mock('../triage/TriageView', () => ({ TriageView: () => <div data-testid="triage" /> }));

let consoleError: MockInstance<typeof console.error>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  consoleError.mockRestore();
  vi.resetModules();
});

const connection = (connectorId: string): Connection => ({
  connectorId,
  provider: connectorId,
  connectedAs: 'ada@example.com',
  status: 'connected',
  connectedAt: '2024-05-01T08:00:00.000Z',
});

// A source whose sign-in is the test's and whose syncs fail while `failure` holds one; built from
// the page's own error class, as the module instance is fresh for each test.
async function chatSource() {
  const { ConnectorError } = await import('../../connectors/errors');
  const state = { failure: undefined as unknown, connects: 0 };
  const connector: Connector = {
    ...testConnector('chat', {
      name: 'Chat',
      fetchMentions: async () => {
        if (state.failure !== undefined) throw state.failure;
        return [];
      },
    }),
    connect: async () => {
      state.connects += 1;
      return { connectorId: 'chat', connectedAs: 'ada@example.com' };
    },
  };
  return { connector, state, ConnectorError };
}

async function mount(options: FakeStoreOptions, connectors: Connector[]) {
  const store = fakeStore({ preferences: { userName: 'Ada' }, ...options });
  const { registerConnector } = await import('../../connectors');
  for (const c of connectors) registerConnector(c);
  const { AppShell } = await import('../AppShell');
  render(<AppShell />);
  await waitFor(
    () => expect(screen.getByTestId('app-shell').dataset.loading).toBe('false'),
    settled,
  );
  return store;
}

// A sync runs the connectors and reads everything back: more than a frame on a busy machine.
const settled = { timeout: 4000 };

const rowText = (id: string) => screen.queryByTestId(`sidebar-source-${id}`)?.textContent ?? null;

describe('a source whose sign-in expired', () => {
  it('says so on its row and card, and Reconnect on either signs in again and syncs', async () => {
    const { connector, state, ConnectorError } = await chatSource();
    state.failure = new ConnectorError(
      'sign_in_expired',
      'Chat sign-in has expired; connect Chat again',
    );
    await mount({ connections: [connection('chat')] }, [connector]);
    await waitFor(() => expect(rowText('chat')).toBe('ChatSign-in expired — Reconnect'), settled);

    state.failure = undefined;
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect Chat' }));
    await waitFor(() => expect(rowText('chat')).toBe('ChatSynced just now'), settled);
    expect(state.connects).toBe(1);

    // The card says it too, with the sentence and Reconnect beside Disconnect.
    state.failure = new ConnectorError(
      'sign_in_expired',
      'Chat sign-in has expired; connect Chat again',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Triage' }));
    await waitFor(() => expect(rowText('chat')).toContain('Sign-in expired'), settled);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    const card = await screen.findByTestId('connection-card-chat');
    expect(within(card).getByTestId('connection-health-chat').textContent).toBe('Sign-in expired');
    expect(card.textContent).toContain('Chat sign-in has expired; connect Chat again');
    state.failure = undefined;
    fireEvent.click(within(card).getByRole('button', { name: 'Reconnect Chat' }));
    await waitFor(
      () =>
        expect(screen.getByTestId('connection-health-chat').textContent).toBe('Synced just now'),
      settled,
    );
    expect(state.connects).toBe(2);
  });
});

describe('other failures', () => {
  it.each([
    {
      name: 'a wait the service asked for',
      failure: (E: typeof import('../../connectors/errors').ConnectorError) =>
        new E('rate_limited', 'Chat asked for fewer requests', '429', '2024-05-01T10:42:00.000Z'),
      row: /^ChatChat asked us to wait until \d\d?:42/,
    },
    {
      name: 'a service out of reach',
      failure: (E: typeof import('../../connectors/errors').ConnectorError) =>
        new E('unreachable', 'Pellora could not reach Chat', 'Could not connect to server'),
      row: /^ChatChat could not be reached$/,
    },
  ])('$name shows on the row, without a Reconnect', async ({ failure, row }) => {
    const { connector, state, ConnectorError } = await chatSource();
    state.failure = failure(ConnectorError);
    await mount({ connections: [connection('chat')] }, [connector]);
    await waitFor(() => expect(rowText('chat')).toMatch(row), settled);
    expect(screen.queryByRole('button', { name: 'Reconnect Chat' })).toBeNull();
  });
});

describe('the Sources list', () => {
  it('follows a connect and a disconnect on the Settings screen at once', async () => {
    const { connector } = await chatSource();
    await mount({}, [connector]);
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    expect(rowText('chat')).toBeNull();
    fireEvent.click(await screen.findByRole('button', { name: 'Connect Chat' }));
    await waitFor(() => expect(rowText('chat')).toBe('ChatNot synced yet'), settled);
    fireEvent.click(await screen.findByRole('button', { name: 'Disconnect Chat' }));
    await waitFor(() => expect(rowText('chat')).toBeNull(), settled);
  });
});
