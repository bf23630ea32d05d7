// The own-registration area under a source's card: refused entries, the question before a connected
// source is disconnected, and the way back to the build's registration.
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createShell, ShellContext } from '../../actions';
import { registerBuiltInConnectors } from '../../connectors';
import { clientIdInUse, sandboxConfig } from '../../connectors/config';
import { setOwnRegistrations } from '../../connectors/registrations';
import type { Connection } from '../../store';
import { fakeStore } from '../../test-support/fakeStore';
import { SettingsView } from './SettingsView';

vi.mock('../../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

registerBuiltInConnectors();

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  setOwnRegistrations({});
  vi.restoreAllMocks();
});

const slackConnection: Connection = {
  connectorId: 'slack',
  provider: 'slack',
  connectedAs: 'Acme',
  status: 'connected',
  connectedAt: '2024-05-01T09:00:00.000Z',
};

function mount(connections: Connection[] = []) {
  const store = fakeStore({ connections });
  render(
    <ShellContext.Provider value={createShell()}>
      <SettingsView />
    </ShellContext.Provider>,
  );
  return store;
}

// The Slack area opened, its client id typed and saved.
async function enterSlackId(clientId: string) {
  fireEvent.click(await screen.findByRole('button', { name: /own app registration for Slack/ }));
  const field = screen.getByLabelText('Client ID', { selector: '#registration-slack-client-id' });
  fireEvent.input(field, { target: { value: clientId } });
  fireEvent.click(screen.getByRole('button', { name: 'Save registration for Slack' }));
  return field;
}

const slackCardText = () => screen.getByTestId('connection-card-slack').textContent ?? '';
const keptSlack = (store: ReturnType<typeof fakeStore>) =>
  store.preferences.get('registration.slack');

describe('own app registration', () => {
  it('is closed at first, and shows what the provider’s form needs once opened', async () => {
    mount();
    const toggle = await screen.findByRole('button', { name: /own app registration for Outlook/ });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByLabelText('Redirect URL')).toBeNull();
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    const area = within(screen.getByRole('group', { name: 'App registration for Outlook' }));
    expect((area.getByLabelText('Redirect URL') as HTMLInputElement).value).toBe(
      'http://localhost:17653/callback',
    );
    expect((area.getByLabelText('Scopes') as HTMLTextAreaElement).value).toContain(
      'https://graph.microsoft.com/Mail.Send',
    );
    expect((area.getByLabelText('Client ID in use') as HTMLInputElement).value).toBe(
      sandboxConfig.outlook.clientId,
    );
    expect(area.getByLabelText('Directory (tenant) ID (optional)')).toBeTruthy();
  });

  it('refuses a client id of the wrong form in words and keeps nothing', async () => {
    const store = mount();
    const field = await enterSlackId('12345-67890');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(
      'A Slack client ID is two numbers joined by a dot, such as 1234567890123.4567890123456: check what you copied.',
    );
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(field.getAttribute('aria-describedby')).toContain(alert.id);
    expect(keptSlack(store)).toBeUndefined();
    expect(clientIdInUse('slack')).toBe(sandboxConfig.slack.clientId);
  });

  it('asks before a connected source is disconnected, and disconnects only on confirm', async () => {
    const store = mount([slackConnection]);
    await waitFor(() => expect(slackCardText()).toContain('Connected as Acme'));
    await enterSlackId('111.222');
    const line = await screen.findByTestId('registration-slack-confirm-line');
    expect(line.textContent).toContain(
      'Slack is connected through the app registration in use now. Saving disconnects it; connect again afterwards.',
    );
    expect(document.activeElement).toBe(screen.getByTestId('registration-slack-confirm'));
    fireEvent.click(within(line).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByTestId('registration-slack-confirm-line')).toBeNull();
    expect(store.calls.some((c) => c.name === 'keychain_delete')).toBe(false);
    expect(store.connections).toHaveLength(1);
    expect(keptSlack(store)).toBeUndefined();

    fireEvent.click(screen.getByRole('button', { name: 'Save registration for Slack' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Disconnect and save' }));
    await waitFor(() =>
      expect(screen.getByTestId('registration-slack-notice').textContent).toBe(
        'Saved. Slack is disconnected: connect again to sign in through your Slack app.',
      ),
    );
    expect(keptSlack(store)).toBe('{"clientId":"111.222"}');
    expect(store.calls.filter((c) => c.name === 'keychain_delete')).toHaveLength(1);
    expect(store.connections).toEqual([]);
    expect(slackCardText()).toContain('Not connected');
    expect(clientIdInUse('slack')).toBe('111.222');
  });

  it('goes back to the build’s registration', async () => {
    const store = mount();
    await enterSlackId('111.222');
    await screen.findByText('Yours is in use');
    expect(keptSlack(store)).toBe('{"clientId":"111.222"}');
    const inUse = screen.getByLabelText('Client ID in use') as HTMLInputElement;
    expect(inUse.value).toBe('111.222');

    fireEvent.click(
      screen.getByRole('button', { name: 'Use the built-in registration for Slack' }),
    );
    await waitFor(() => expect(screen.queryByText('Yours is in use')).toBeNull());
    expect(keptSlack(store)).toBeUndefined();
    expect(inUse.value).toBe(sandboxConfig.slack.clientId);
    expect(clientIdInUse('slack')).toBe(sandboxConfig.slack.clientId);
    expect(
      (
        screen.getByLabelText('Client ID', {
          selector: '#registration-slack-client-id',
        }) as HTMLInputElement
      ).value,
    ).toBe('');
  });
});
