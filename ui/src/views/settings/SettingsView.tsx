// The Settings view: the sources to connect, the digest cadence and the quiet hours.
import { useEffect, useRef, useState } from 'preact/hooks';
import { listConnectors } from '../../connectors';
import {
  defaultPreferences,
  getDatabase,
  loadPreferences,
  savePreference,
  type DigestCadence,
  type PreferenceKey,
  type Preferences,
} from '../../store';
import { CadenceCard } from './CadenceCard';
import { ConnectionCard } from './ConnectionCard';
import { QuietHoursCard } from './QuietHoursCard';

export const PREFERENCE_NOT_SAVED = "Couldn't save that — try again.";

type Setting = 'digestCadence' | 'quietHoursEnabled' | 'quietHoursStart' | 'quietHoursEnd';
type Card = 'cadence' | 'quietHours';
const cardOf = (key: Setting): Card => (key === 'digestCadence' ? 'cadence' : 'quietHours');

function asText(value: Preferences[Setting]): string {
  return typeof value === 'boolean' ? String(value) : value;
}

export function SettingsView() {
  const [preferences, setPreferences] = useState<Preferences>(defaultPreferences);
  const [errors, setErrors] = useState<Partial<Record<Card, string>>>({});
  // What the store holds as far as this view knows: a failed write puts the screen back to it.
  const stored = useRef<Preferences>(defaultPreferences);
  // Settings changed before the stored ones arrived keep the user's value.
  const changed = useRef(new Set<PreferenceKey>());

  useEffect(() => {
    let shown = true;
    void (async () => {
      try {
        const loaded = await loadPreferences(await getDatabase());
        if (!shown) return;
        stored.current = loaded;
        setPreferences((current) => {
          const next = { ...loaded };
          for (const key of changed.current) Object.assign(next, { [key]: current[key] });
          return next;
        });
      } catch (failure) {
        console.error('Failed to load preferences:', failure);
      }
    })();
    return () => {
      shown = false;
    };
  }, []);

  // The screen follows at once; the write goes on without being waited for. If it fails the
  // setting goes back to what is stored, unless the user has changed it again since.
  function change<K extends Setting>(key: K, value: Preferences[K]): void {
    changed.current.add(key);
    setPreferences((current) => ({ ...current, [key]: value }));
    setErrors((current) => ({ ...current, [cardOf(key)]: undefined }));
    void (async () => {
      try {
        await savePreference(await getDatabase(), key, asText(value));
        stored.current = { ...stored.current, [key]: value };
      } catch (failure) {
        console.error('Failed to save a preference:', failure);
        setPreferences((current) =>
          current[key] === value ? { ...current, [key]: stored.current[key] } : current,
        );
        setErrors((current) => ({ ...current, [cardOf(key)]: PREFERENCE_NOT_SAVED }));
      }
    })();
  }

  return (
    <section class="settings-view">
      <h1 class="settings-title">Settings</h1>
      <p class="settings-subtitle">Connect your tools and set how gentle you want this to be.</p>
      <div class="settings-columns">
        <div class="settings-column settings-column-sources">
          <h2 class="settings-heading">Connected sources</h2>
          <div class="connection-cards">
            {listConnectors().map((connector) => (
              <ConnectionCard key={connector.manifest.id} connector={connector} />
            ))}
          </div>
        </div>
        <div class="settings-column settings-column-gentle">
          <h2 class="settings-heading" id="settings-cadence-heading">
            How gentle should this be?
          </h2>
          <div class="cadence-slot">
            <CadenceCard
              selected={preferences.digestCadence}
              labelledBy="settings-cadence-heading"
              onSelect={(value: DigestCadence) => change('digestCadence', value)}
            />
            <SettingError text={errors.cadence} />
          </div>
          <h2 class="settings-heading">Quiet hours</h2>
          <QuietHoursCard
            quietHours={preferences}
            onToggle={() => change('quietHoursEnabled', !preferences.quietHoursEnabled)}
            onTime={(key, value) => change(key, value)}
          />
          <SettingError text={errors.quietHours} />
        </div>
      </div>
      <footer class="settings-footer" />
    </section>
  );
}

function SettingError({ text }: { text: string | undefined }) {
  if (text === undefined) return null;
  return (
    <p class="settings-error" role="alert">
      {text}
    </p>
  );
}
