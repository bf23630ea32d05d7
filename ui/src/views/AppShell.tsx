// Placeholder application shell: loads the local store at start and shows how much it holds;
// runs the background poll while mounted; the sidebar and views replace it.
import { useEffect, useState } from 'preact/hooks';
import { getDatabase, listConnections, listMentions, loadPreferences } from '../store';
import { startPollTimer, stopPollTimer } from '../sync';

interface LocalData {
  mentions: number;
  connections: number;
  userName: string | null;
}

// A store that cannot be opened is logged and the shell goes on with what it has.
export async function loadLocalData(): Promise<LocalData | null> {
  try {
    const db = await getDatabase();
    const preferences = await loadPreferences(db);
    const mentions = await listMentions(db);
    const connections = await listConnections(db);
    return {
      mentions: mentions.length,
      connections: connections.length,
      userName: preferences.userName,
    };
  } catch (error) {
    console.error('Failed to load local data on startup:', error);
    return null;
  }
}

export function AppShell() {
  const [loading, setLoading] = useState(true);
  const [data, setData] = useState<LocalData | null>(null);

  useEffect(() => {
    let cancelled = false;
    void loadLocalData().then((loaded) => {
      if (cancelled) return;
      setData(loaded);
      setLoading(false);
    });
    // The background poll runs while the shell is mounted and hands back the lists it reloaded.
    startPollTimer({
      setMentions: (mentions) => setData((d) => d && { ...d, mentions: mentions.length }),
      setConnections: (connections) =>
        setData((d) => d && { ...d, connections: connections.length }),
    });
    return () => {
      cancelled = true;
      stopPollTimer();
    };
  }, []);

  return (
    <main class="app-shell" data-testid="app-shell" data-loading={loading ? 'true' : 'false'}>
      <h1>Pellora</h1>
      <p>Everything that needs you, in one place.</p>
      {data && (
        <p class="app-shell-summary">
          {data.mentions} items · {data.connections} sources connected
        </p>
      )}
    </main>
  );
}
