// Start at login: one switch for the desktop's login entry, drawn as the quiet-hours switch is.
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
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-labelledby="start-at-login-title"
          aria-disabled={busy}
          class={on ? 'quiet-hours-switch quiet-hours-switch-on' : 'quiet-hours-switch'}
          data-testid="start-at-login-switch"
          onClick={() => {
            if (!busy) onToggle();
          }}
        >
          <span class="quiet-hours-knob" />
        </button>
      </div>
    </div>
  );
}
