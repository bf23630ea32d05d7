// The root view: owns the mention, connection and preference copies, runs start-up, sync and poll,
// and shows the name prompt or the sidebar with the current view.
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { getConnector } from '../connectors';
import {
  defaultPreferences,
  getDatabase,
  listConnections,
  listMentions,
  loadPreferences,
  savePreference,
  updateMentionStatus,
  type Connection,
  type Database,
  type Mention,
  type MentionStatus,
  type Preferences,
} from '../store';
import { tellListPainted } from '../paintObserver';
import { startPollTimer, stopPollTimer, syncAll, syncNow } from '../sync';
import { MapView } from './map/MapView';
import { afterNextPaint } from './shared';
import { SettingsView } from './SettingsView';
import { errorMessage } from './shell/errorMessage';
import { NamePrompt } from './shell/NamePrompt';
import { Sidebar, type ConnectedSource, type ShellView } from './shell/Sidebar';
import { MentionDetail } from './triage/MentionDetail';
import { TriageView } from './triage/TriageView';

const views: readonly string[] = ['triage', 'map', 'settings'];

// What the shell draws its first view from: three reads that went out side by side, each waiting
// only for the store to open.
export interface StoredLists {
  preferences: Promise<Preferences>;
  mentions: Promise<Mention[]>;
  connections: Promise<Connection[]>;
}

export function readStoredLists(): StoredLists {
  const db = getDatabase();
  const read = <T,>(query: (db: Database) => Promise<T>): Promise<T> => {
    const result = db.then(query);
    // Reported where the shell awaits it; a read the shell never gets to is not an unhandled one.
    result.catch(() => undefined);
    return result;
  };
  return {
    preferences: read(loadPreferences),
    mentions: read(listMentions),
    connections: read(listConnections),
  };
}

export interface AppShellProps {
  // Started by the entry before the first render, so the store is read while the page paints;
  // read on mount when absent.
  stored?: StoredLists;
}

export function AppShell({ stored }: AppShellProps = {}) {
  const [mentions, setMentions] = useState<Mention[]>([]);
  const [connections, setConnections] = useState<Connection[]>([]);
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  const [loading, setLoading] = useState(true);
  const [selectedMentionId, setSelectedMentionId] = useState<string | null>(null);
  const [view, setView] = useState<ShellView>('triage');
  const [nameSaving, setNameSaving] = useState(false);
  const [nameError, setNameError] = useState<string | null>(null);
  // How many syncs this shell started are still running; the sidebar shows a quiet hint while any is.
  const [syncsRunning, setSyncsRunning] = useState(0);

  async function reloadData(): Promise<void> {
    const db = await getDatabase();
    setMentions(await listMentions(db));
    setConnections(await listConnections(db));
  }

  async function tracked(sync: Promise<void>): Promise<void> {
    setSyncsRunning((n) => n + 1);
    try {
      await sync;
    } finally {
      setSyncsRunning((n) => n - 1);
    }
  }

  async function setMentionStatus(id: string, status: MentionStatus): Promise<void> {
    const db = await getDatabase();
    await updateMentionStatus(db, id, status);
    setSelectedMentionId(null);
    setMentions(await listMentions(db));
  }

  async function sendMentionReply(mention: Mention, text: string): Promise<void> {
    // Every source replies through its own connector, Jira and Confluence included.
    const connector = getConnector(mention.connectorId);
    if (connector?.sendReply) await connector.sendReply(mention, text);
    await setMentionStatus(mention.id, 'done');
  }

  async function saveUserName(name: string): Promise<void> {
    setNameSaving(true);
    setNameError(null);
    try {
      await savePreference(await getDatabase(), 'userName', name);
      setPreferences((p) => ({ ...p, userName: name }));
    } catch (error) {
      console.error('Failed to save your name:', error);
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
      reloadData().catch(() => undefined);
      if (next === 'triage') void tracked(syncNow(reloadData));
    });
  }

  useEffect(() => {
    let cancelled = false;
    void (async () => {
      try {
        // Taken in this order, so a list that cannot be read leaves what came before it in place.
        const first = stored ?? readStoredLists();
        setPreferences(await first.preferences);
        setMentions(await first.mentions);
        setConnections(await first.connections);
      } catch (error) {
        console.error('Failed to load local data on startup:', error);
      }
      if (!cancelled) setLoading(false);
      await tracked(
        (async () => {
          try {
            await syncAll(await getDatabase());
            if (!cancelled) await reloadData();
          } catch (error) {
            console.error('Background sync failed on startup:', error);
          }
        })(),
      );
    })();
    startPollTimer({ setMentions, setConnections, trackSync: tracked });
    return () => {
      cancelled = true;
      stopPollTimer();
    };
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
      <main class="app-shell app-shell-onboarding" {...root}>
        <NamePrompt
          onSubmit={(name) => void saveUserName(name)}
          saving={nameSaving}
          error={nameError}
        />
      </main>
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
          <TriageView mentions={mentions} userName={userName} onSelect={setSelectedMentionId} />
        ))}
      {view === 'map' && <MapView mentions={mentions} onShowTriage={() => setView('triage')} />}
      {view === 'settings' && <SettingsView />}
      {view === 'triage' && selected && (
        <MentionDetail
          mention={selected}
          onClose={() => setSelectedMentionId(null)}
          onSend={sendMentionReply}
          onSnooze={(id: string) => setMentionStatus(id, 'snoozed')}
          onDismiss={(id: string) => setMentionStatus(id, 'done')}
        />
      )}
    </main>
  );
}
