// One source's card: whether it is connected, and the button that connects or disconnects it.
import { useRef, useState } from 'preact/hooks';
import { useShell, useShellState } from '../../actions';
import { isSignInCancelled, type Connector } from '../../connectors';
import { healthLine, type HealthLine } from '../../errors/healthLine';
import { describeFailure } from '../../errors/humanText';
import type { Connection } from '../../store';
import { RegistrationPanel } from './RegistrationPanel';

interface ConnectionCardProps {
  connector: Connector;
  // The stored connection row; any row counts as connected, whatever its status.
  connection: Connection | null;
}

type Busy = 'connecting' | 'disconnecting' | 'syncing' | null;
type Step = 'toggle' | 'reconnect' | 'retry';

// The original beside the sentence when it is short enough to read there; else on hover only.
const RAW_BESIDE = 80;

export function ConnectionCard({ connector, connection }: ConnectionCardProps) {
  const { actions, store } = useShell();
  const { health } = useShellState(store);
  const { id, displayName } = connector.manifest;
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  // The sign-in in progress, so that the user can call it off.
  const signIn = useRef<AbortController | null>(null);
  const connected = connection !== null;

  const line = connected
    ? healthLine(
        health.find((h) => h.connectorId === id),
        displayName,
      )
    : undefined;

  // Connect or disconnect; or, for a source whose sync failed, the sign-in again (the same
  // sign-in as Connect) or another try at a locked keyring.
  async function run(step: Step = 'toggle'): Promise<void> {
    if (busy !== null) return;
    setError(null);
    const signingIn = step === 'reconnect' || (step === 'toggle' && !connected);
    setBusy(step === 'retry' ? 'syncing' : signingIn ? 'connecting' : 'disconnecting');
    const controller = new AbortController();
    try {
      if (step === 'retry') {
        await actions.tryAgain(id);
      } else if (!signingIn) {
        await actions.disconnect(id);
      } else {
        signIn.current = controller;
        const options = { signal: controller.signal };
        await (step === 'reconnect'
          ? actions.reconnect(id, options)
          : actions.connect(id, options));
      }
    } catch (failure) {
      // Calling the sign-in off is no failure: the card just goes back to how it was.
      if (!(controller.signal.aborted && isSignInCancelled(failure))) {
        const described = describeFailure(failure);
        setError(
          described.text === 'Something went wrong'
            ? `Something went wrong connecting to ${displayName}`
            : described.text,
        );
      }
    } finally {
      signIn.current = null;
      setBusy(null);
    }
  }

  const buttonClass = [
    'connection-button',
    connected ? 'connection-button-disconnect' : 'connection-button-connect',
    busy !== null ? 'connection-button-busy' : '',
  ]
    .filter(Boolean)
    .join(' ');
  const status =
    busy === 'syncing'
      ? 'Syncing…'
      : busy !== null
        ? 'Connecting…'
        : connected
          ? connection.connectedAs !== ''
            ? `Connected as ${connection.connectedAs}`
            : 'Connected'
          : 'Not connected';

  return (
    <div class="connection-card-slot">
      <div class="settings-card connection-card" data-testid={`connection-card-${id}`}>
        <div class="connection-card-text">
          <div class="connection-card-name">{displayName}</div>
          <div class="connection-card-status">
            <span
              class={
                connected ? 'connection-dot connection-dot-on' : 'connection-dot connection-dot-off'
              }
            />
            {/* A long account name is cut to the card's width; the whole of it shows on hover. */}
            <span title={status}>{status}</span>
          </div>
          {line && busy === null && <HealthText id={id} line={line} />}
          {/* Under the words, so that a narrow card keeps its text readable. */}
          {line?.action !== undefined && busy === null && (
            <button
              type="button"
              class="connection-button connection-button-connect connection-card-mend"
              aria-label={`${line.action === 'reconnect' ? 'Reconnect' : 'Try again'} ${displayName}`}
              onClick={() => void run(line.action)}
            >
              {line.action === 'reconnect' ? 'Reconnect' : 'Try again'}
            </button>
          )}
        </div>
        {busy === 'connecting' && (
          <button
            type="button"
            class="connection-cancel"
            aria-label={`Cancel connecting ${displayName}`}
            onClick={() => signIn.current?.abort()}
          >
            Cancel
          </button>
        )}
        <button
          type="button"
          class={buttonClass}
          aria-disabled={busy !== null}
          aria-label={`${connected ? 'Disconnect' : 'Connect'} ${displayName}`}
          onClick={() => void run()}
        >
          {connected ? 'Disconnect' : 'Connect'}
        </button>
      </div>
      {error !== null && (
        <p class="settings-error" role="alert">
          {error}
        </p>
      )}
      {connector.registration && (
        <RegistrationPanel
          connector={connector}
          form={connector.registration}
          connected={connected}
        />
      )}
    </div>
  );
}

// How the source's syncs are going; for a failure, its sentence with the original beside it.
function HealthText({ id, line }: { id: string; line: HealthLine }) {
  const raw = line.raw !== undefined && line.raw.length <= RAW_BESIDE ? line.raw : undefined;
  return (
    <>
      <div
        class={`connection-card-health connection-card-health-${line.tone}`}
        data-testid={`connection-health-${id}`}
      >
        {line.text}
      </div>
      {line.detail !== undefined && (
        <div class="connection-card-detail" title={line.raw ?? line.detail}>
          {line.detail}
          {raw !== undefined && !line.detail.includes(raw) && (
            <span class="connection-card-raw"> ({raw})</span>
          )}
        </div>
      )}
    </>
  );
}
