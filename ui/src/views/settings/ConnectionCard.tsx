// One source's card: whether it is connected, and the button that connects or disconnects it.
import { useRef, useState } from 'preact/hooks';
import { useShell } from '../../actions';
import { isSignInCancelled, type Connector } from '../../connectors';
import type { Connection } from '../../store';
import { errorMessage } from '../shell/errorMessage';

interface ConnectionCardProps {
  connector: Connector;
  // The stored connection row; any row counts as connected, whatever its status.
  connection: Connection | null;
}

type Busy = 'connecting' | 'disconnecting' | null;

export function ConnectionCard({ connector, connection }: ConnectionCardProps) {
  const { actions } = useShell();
  const { id, displayName } = connector.manifest;
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  // The sign-in in progress, so that the user can call it off.
  const signIn = useRef<AbortController | null>(null);
  const connected = connection !== null;

  async function toggle(): Promise<void> {
    if (busy !== null) return;
    setError(null);
    setBusy(connected ? 'disconnecting' : 'connecting');
    const controller = new AbortController();
    try {
      if (connected) {
        await actions.disconnect(id);
      } else {
        signIn.current = controller;
        await actions.connect(id, { signal: controller.signal });
      }
    } catch (failure) {
      // Calling the sign-in off is no failure: the card just goes back to how it was.
      if (!(controller.signal.aborted && isSignInCancelled(failure))) {
        setError(errorMessage(failure, `Something went wrong connecting to ${displayName}`));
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
    busy !== null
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
            <span>{status}</span>
          </div>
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
          onClick={() => void toggle()}
        >
          {connected ? 'Disconnect' : 'Connect'}
        </button>
      </div>
      {error !== null && (
        <p class="settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
