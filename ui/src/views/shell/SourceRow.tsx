// One connected source in the sidebar: its name, how its syncs are going, and the one click that
// mends a failure it can mend.
import { useContext, useState } from 'preact/hooks';
import { ShellContext, useShellState, type Shell } from '../../actions';
import { describeFailure } from '../../errors/humanText';
import { healthLine } from '../../errors/healthLine';
import { sourceColors } from '../shared';
import type { ConnectedSource } from './Sidebar';

export function SourceRow({ source }: { source: ConnectedSource }) {
  const shell = useContext(ShellContext);
  return (
    <div class="sidebar-source" data-testid={`sidebar-source-${source.id}`}>
      <span class="sidebar-source-dot" style={{ background: sourceColors(source.id).foreground }} />
      <span class="sidebar-source-text">
        <span class="sidebar-source-name">{source.name}</span>
        {shell && <SourceHealth shell={shell} source={source} />}
      </span>
    </div>
  );
}

function SourceHealth({ shell, source }: { shell: Shell; source: ConnectedSource }) {
  const { health } = useShellState(shell.store);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const line = healthLine(
    health.find((h) => h.connectorId === source.id),
    source.name,
  );

  async function mend(): Promise<void> {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      if (line.action === 'reconnect') await shell.actions.reconnect(source.id);
      else await shell.actions.tryAgain(source.id);
    } catch (failure) {
      setError(describeFailure(failure).text);
    } finally {
      setBusy(false);
    }
  }

  if (error !== null) {
    return (
      <span class="sidebar-source-status sidebar-source-problem" role="alert" title={error}>
        {error}
      </span>
    );
  }
  const label = line.action === 'reconnect' ? 'Reconnect' : 'Try again';
  return (
    <span
      class={`sidebar-source-status sidebar-source-${line.tone}`}
      data-testid={`sidebar-health-${source.id}`}
      title={line.detail ?? line.text}
    >
      {busy ? (line.action === 'reconnect' ? 'Reconnecting…' : 'Syncing…') : line.text}
      {line.action !== undefined && !busy && (
        <>
          {' — '}
          <button
            type="button"
            class="sidebar-source-action"
            aria-label={`${label} ${source.name}`}
            onClick={() => void mend()}
          >
            {label}
          </button>
        </>
      )}
    </span>
  );
}
