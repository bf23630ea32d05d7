// The root view: holds the shell (its state, actions and poll), starts it on mount and stops it
// on tear-down, and shows the name prompt or the sidebar with the current view.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { createShell, ShellContext, useShellState, type Shell, type StoredLists } from '../actions';
import { getConnector } from '../connectors';
import type { MentionStatus } from '../store';
import { tellListPainted } from '../paintObserver';
import { MapView } from './map/MapView';
import { afterNextPaint } from './shared';
import { SettingsView } from './SettingsView';
import { errorMessage } from './shell/errorMessage';
import { NamePrompt } from './shell/NamePrompt';
import { Sidebar, type ConnectedSource, type ShellView } from './shell/Sidebar';
import { MentionDetail } from './triage/MentionDetail';
import { TriageView } from './triage/TriageView';

const views: readonly string[] = ['triage', 'map', 'settings'];

export interface AppShellProps {
  // The entry's, so that the test hooks act on the same shell; one of its own when absent.
  shell?: Shell;
  // Started by the entry before the first render, so the store is read while the page paints;
  // read on mount when absent.
  stored?: StoredLists;
}

export function AppShell({ shell: given, stored }: AppShellProps = {}) {
  const [shell] = useState(() => given ?? createShell());
  const { actions } = shell;
  const { mentions, connections, preferences, loading, syncsRunning } = useShellState(shell.store);
  const [selectedMentionId, setSelectedMentionId] = useState<string | null>(null);
  const [view, setView] = useState<ShellView>('triage');
  const [nameSaving, setNameSaving] = useState(false);
  const [nameError, setNameError] = useState<string | null>(null);

  // A decision that is stored closes the panel; one that is not reaches the panel.
  async function decide(id: string, status: MentionStatus): Promise<void> {
    await actions.setStatus(id, status);
    setSelectedMentionId(null);
  }

  async function saveUserName(name: string): Promise<void> {
    setNameSaving(true);
    setNameError(null);
    try {
      await actions.saveUserName(name);
    } catch (error) {
      setNameError(errorMessage(error, 'Something went wrong saving that — try again.'));
    } finally {
      setNameSaving(false);
    }
  }

  function selectView(next: ShellView): void {
    setView(next);
    setSelectedMentionId(null);
    // The view the user picked is drawn from the lists in hand first; reading 2,000 stored
    // mentions back and drawing them again before that frame held Triage back by a tenth of a
    // second (bench/triage.bench.mjs).
    afterNextPaint(() => {
      actions.reload().catch(() => undefined);
      if (next === 'triage') void actions.syncAndReload();
    });
  }

  useEffect(() => {
    void actions.start(stored);
    return () => actions.stop();
  }, []);

  // A click on a notification brings the window up and asks for the list it was about.
  useEffect(() => {
    const navigate = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'string' && views.includes(detail)) selectView(detail as ShellView);
    };
    window.addEventListener('pellora:navigate', navigate);
    return () => window.removeEventListener('pellora:navigate', navigate);
  });

  const userName = preferences.userName || null;
  const triageShown = !loading && userName !== null && view === 'triage';

  // Test builds time start-up to the first frame that shows Triage's list: a layout effect runs as
  // the list is committed, before that frame is drawn (a plain effect would wait for the frame
  // after it). Without an observer it does nothing.
  useLayoutEffect(() => {
    if (triageShown) tellListPainted();
  }, [triageShown]);

  const root = { 'data-testid': 'app-shell', 'data-loading': loading ? 'true' : 'false' };

  if (!loading && userName === null) {
    return (
      <ShellContext.Provider value={shell}>
        <main class="app-shell app-shell-onboarding" {...root}>
          <NamePrompt
            onSubmit={(name) => void saveUserName(name)}
            saving={nameSaving}
            error={nameError}
          />
        </main>
      </ShellContext.Provider>
    );
  }

  const sources: ConnectedSource[] = connections
    .filter((c) => c.status === 'connected')
    .map((c) => ({
      id: c.connectorId,
      name: getConnector(c.connectorId)?.manifest.displayName ?? c.connectorId,
    }));
  const selected = mentions.find((m) => m.id === selectedMentionId);

  return (
    <ShellContext.Provider value={shell}>
      <main class="app-shell" {...root}>
        <Sidebar
          view={view}
          sources={sources}
          userName={userName}
          syncing={syncsRunning > 0}
          onSelectView={selectView}
        />
        {view === 'triage' &&
          (loading ? (
            <div class="app-shell-loading">Loading…</div>
          ) : (
            <TriageView
              mentions={mentions}
              userName={userName}
              connected={sources.length > 0}
              onSelect={setSelectedMentionId}
              onOpenSettings={() => selectView('settings')}
            />
          ))}
        {view === 'map' && <MapView mentions={mentions} onShowTriage={() => setView('triage')} />}
        {view === 'settings' && <SettingsView />}
        {view === 'triage' && selected && (
          <MentionDetail
            mention={selected}
            onClose={() => setSelectedMentionId(null)}
            onSend={async (mention, text) => {
              await actions.replyAndMarkDone(mention, text);
              setSelectedMentionId(null);
            }}
            onSnooze={(id: string) => decide(id, 'snoozed')}
            onDismiss={(id: string) => decide(id, 'done')}
            onSaveDraft={(id, text) => actions.saveDraft(id, text)}
            draftingEnabled={preferences.draftingEnabled}
            onDraft={(tone, onText) => actions.draftReply(selected.id, tone, onText)}
            onOpenSettings={() => selectView('settings')}
          />
        )}
      </main>
    </ShellContext.Provider>
  );
}
