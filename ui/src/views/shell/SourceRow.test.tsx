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

// The Atlassian source reads Jira and Confluence side by side. Fixtures in the shapes of
// Atlassian's REST references: Jira's "Search for issues using JQL enhanced search (GET)" and
// Confluence's "Search content" (v1 CQL search) answers.
describe('a source of several products, one of which fails', () => {
  const cloud = '11223344-a1b2-3c4d-5e6f-778899aabbcc';
  const issue = {
    id: '10042',
    key: 'PEL-42',
    fields: {
      summary: 'Fix the tray icon',
      reporter: { displayName: 'Grace Hopper' },
      created: '2024-04-29T10:15:00.000+0200',
      updated: '2024-04-30T08:00:00.000+0000',
    },
  };
  const page = {
    content: {
      id: '98765',
      type: 'page',
      title: 'Release plan',
      _links: { webui: '/spaces/ENG/pages/98765/Release+plan' },
      history: { createdBy: { displayName: 'Ada' }, createdDate: '2024-04-28T07:00:00.000Z' },
    },
    excerpt: 'Ask Dana about the date',
  };
  const answer = (body: unknown, status = 200) => ({ status, headers: {}, body });
  const jiraItems = [`jira-${cloud}-issue-10042`];
  const confluenceItems = [`jira-${cloud}-page-98765`];

  // Each product answers its page, or the status the test sets for it (a null body, as the host
  // gives for an error page that is no JSON).
  function atlassian() {
    const refuse: { jira?: number; confluence?: number } = {};
    const record = {
      accessToken: 'at',
      refreshToken: 'rt',
      expiresAt: '2999-01-01T00:00:00.000Z',
      cloudId: cloud,
      siteName: 'Acme',
    };
    const answerFor = (name: string, args: Record<string, unknown>): unknown => {
      if (name === 'keychain_get') return JSON.stringify(record);
      if (name !== 'http_request') return undefined;
      const path = new URL(String(args.url)).pathname;
      if (path.endsWith('/accessible-resources')) {
        return answer([
          {
            id: cloud,
            name: 'Acme',
            url: 'https://acme.atlassian.net',
            scopes: ['read:jira-work', 'search:confluence'],
          },
        ]);
      }
      if (path.includes('/ex/jira/')) {
        return refuse.jira ? answer(null, refuse.jira) : answer({ issues: [issue], isLast: true });
      }
      return refuse.confluence
        ? answer(null, refuse.confluence)
        : answer({ results: [page], _links: { base: 'https://acme.atlassian.net/wiki' } });
    };
    return { refuse, answerFor };
  }

  async function healthRows() {
    const { getDatabase } = await import('../../store/database');
    const db = await getDatabase();
    return db.select<{ connector_id: string; failure_text: string | null }[]>(
      'SELECT connector_id, failure_text FROM sync_health ORDER BY connector_id',
    );
  }

  it.each([
    {
      name: 'Jira answers 410 while Confluence works',
      failing: 'jira' as const,
      status: 410,
      text: 'Jira could not be searched: The service no longer offers it (HTTP 410)',
      action: 'Try again',
      kept: confluenceItems,
    },
    {
      name: 'Confluence refuses access while Jira works',
      failing: 'confluence' as const,
      status: 403,
      text: 'Confluence could not be searched: The sign-in does not give access to it (HTTP 403)',
      action: 'Reconnect',
      kept: jiraItems,
    },
  ])(
    'when $name, the row and the card name the product and why, until it works again',
    async ({ failing, status, text, action, kept }) => {
      const { refuse, answerFor } = atlassian();
      refuse[failing] = status;
      const { jiraConnector } = await import('../../connectors');
      const store = await mount({ connections: [connection('jira')], answer: answerFor }, [
        jiraConnector,
      ]);
      await waitFor(
        () => expect(rowText('jira')).toBe(`Jira & Confluence${text} — ${action}`),
        settled,
      );
      expect([...store.mentions.keys()]).toEqual(kept);
      expect(await healthRows()).toEqual([
        { connector_id: 'jira', failure_text: null },
        { connector_id: 'jira/confluence', failure_text: failing === 'confluence' ? text : null },
        { connector_id: 'jira/jira', failure_text: failing === 'jira' ? text : null },
      ]);

      fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
      const card = await screen.findByTestId('connection-card-jira');
      expect(within(card).getByTestId('connection-health-jira').textContent).toBe(text);
      expect(card.textContent).toMatch(/Last tried at .+; everything else synced just now/);
      expect(
        within(card).getByRole('button', { name: `${action} Jira & Confluence` }),
      ).toBeTruthy();

      // The next sync that reads the product clears its failure; the other product's items stay.
      delete refuse[failing];
      fireEvent.click(screen.getByRole('button', { name: 'Triage' }));
      await waitFor(
        () => expect(rowText('jira')).toBe('Jira & ConfluenceSynced just now'),
        settled,
      );
      fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
      expect((await screen.findByTestId('connection-health-jira')).textContent).toBe(
        'Synced just now',
      );
      expect([...store.mentions.keys()].sort()).toEqual([...confluenceItems, ...jiraItems].sort());

      // A disconnect forgets the products' health with the source's.
      fireEvent.click(screen.getByRole('button', { name: 'Disconnect Jira & Confluence' }));
      await waitFor(() => expect(rowText('jira')).toBeNull(), settled);
      expect(await healthRows()).toEqual([]);
    },
  );

  it('a failure of both products still reads as the source’s own', async () => {
    const { refuse, answerFor } = atlassian();
    refuse.jira = 410;
    refuse.confluence = 400;
    const { jiraConnector } = await import('../../connectors');
    await mount({ connections: [connection('jira')], answer: answerFor }, [jiraConnector]);
    await waitFor(() => expect(rowText('jira')).toBe('Jira & ConfluenceSync failed'), settled);
  });
});
