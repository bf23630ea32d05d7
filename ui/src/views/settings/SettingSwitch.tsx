// The on/off switch the Settings cards share: a button with the switch role and a sliding knob.
interface SettingSwitchProps {
  on: boolean;
  testId: string;
  // Named by its own label, or by the element that shows its title.
  label?: string;
  labelledBy?: string;
  // While a change is on its way: still focusable, but a click does nothing.
  busy?: boolean;
  onToggle(): void;
}

export function SettingSwitch({
  on,
  testId,
  label,
  labelledBy,
  busy,
  onToggle,
}: SettingSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      aria-labelledby={labelledBy}
      aria-disabled={busy}
      class={on ? 'quiet-hours-switch quiet-hours-switch-on' : 'quiet-hours-switch'}
      data-testid={testId}
      onClick={() => {
        if (!busy) onToggle();
      }}
    >
      <span class="quiet-hours-knob" />
    </button>
  );
}
