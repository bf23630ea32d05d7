// The Settings view: the sources to connect, the digest cadence, the quiet hours, start at login
// and reply drafting, drawn from the shell's state; every change goes through the shell's actions.
import { useEffect, useState } from 'preact/hooks';
import { useShell, useShellState, type Setting } from '../../actions';
import { listConnectors } from '../../connectors';
import type { DigestCadence, Preferences } from '../../store';
import { CadenceCard } from './CadenceCard';
import { ConnectionCard } from './ConnectionCard';
import { DraftingCard } from './DraftingCard';
import { QuietHoursCard } from './QuietHoursCard';
import { PREFERENCE_NOT_SAVED } from './preferenceNotSaved';
import { StartAtLoginCard } from './StartAtLoginCard';

export { PREFERENCE_NOT_SAVED };

type Card = 'cadence' | 'quietHours';
const cardOf = (key: Setting): Card => (key === 'digestCadence' ? 'cadence' : 'quietHours');

export function SettingsView() {
  const { store, actions } = useShell();
  const { preferences, connections } = useShellState(store);
  const [errors, setErrors] = useState<Partial<Record<Card, string>>>({});
  const [startAtLogin, setStartAtLogin] = useState(false);
  const [startAtLoginBusy, setStartAtLoginBusy] = useState(false);
  const [startAtLoginError, setStartAtLoginError] = useState<string | undefined>();

  useEffect(() => {
    void actions.loadSettings();
    void actions.readStartAtLogin().then(setStartAtLogin);
  }, []);

  // The switch moves at once; a failure puts it back to what is on disk and says why beside it.
  function toggleStartAtLogin(): void {
    const wanted = !startAtLogin;
    setStartAtLogin(wanted);
    setStartAtLoginBusy(true);
    setStartAtLoginError(undefined);
    actions
      .setStartAtLogin(wanted)
      .then(setStartAtLogin, async (failure: unknown) => {
        setStartAtLoginError(failure instanceof Error ? failure.message : String(failure));
        setStartAtLogin(await actions.readStartAtLogin());
      })
      .finally(() => setStartAtLoginBusy(false));
  }

  // The write goes on without being waited for; the card says so when it failed.
  function change<K extends Setting>(key: K, value: Preferences[K]): void {
    setErrors((current) => ({ ...current, [cardOf(key)]: undefined }));
    actions.savePreference(key, value).catch(() => {
      setErrors((current) => ({ ...current, [cardOf(key)]: PREFERENCE_NOT_SAVED }));
    });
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
              <ConnectionCard
                key={connector.manifest.id}
                connector={connector}
                connection={
                  connections.find((c) => c.connectorId === connector.manifest.id) ?? null
                }
              />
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
          <div class="cadence-slot">
            <QuietHoursCard
              quietHours={preferences}
              onToggle={() => change('quietHoursEnabled', !preferences.quietHoursEnabled)}
              onTime={(key, value) => change(key, value)}
            />
            <SettingError text={errors.quietHours} />
          </div>
          <h2 class="settings-heading">At login</h2>
          <div class="cadence-slot">
            <StartAtLoginCard
              on={startAtLogin}
              busy={startAtLoginBusy}
              onToggle={toggleStartAtLogin}
            />
            <SettingError text={startAtLoginError} />
          </div>
          <h2 class="settings-heading">Suggested replies</h2>
          <DraftingCard />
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
