// Start at login: one switch for the desktop's login entry, drawn as the quiet-hours switch is.
import { SettingSwitch } from './SettingSwitch';

interface StartAtLoginCardProps {
  on: boolean;
  // While a change is on its way, so a second click cannot race it.
  busy: boolean;
  onToggle(): void;
}

export function StartAtLoginCard({ on, busy, onToggle }: StartAtLoginCardProps) {
  return (
    <div class="settings-card quiet-hours-card start-at-login-card">
      <div class="quiet-hours-title-row">
        <div class="quiet-hours-text">
          <div class="quiet-hours-title" id="start-at-login-title">
            Start Pellora when I log in
          </div>
          <div class="quiet-hours-subtitle">
            {on ? 'Pellora waits in the tray after you log in' : 'Pellora starts when you open it'}
          </div>
        </div>
        <SettingSwitch
          on={on}
          busy={busy}
          labelledBy="start-at-login-title"
          testId="start-at-login-switch"
          onToggle={onToggle}
        />
      </div>
    </div>
  );
}
