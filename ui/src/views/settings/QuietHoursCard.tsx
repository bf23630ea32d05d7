// Quiet hours: a switch and, while they are on, the start and end times.
import type { Preferences } from '../../store';
import { formatClock12h } from './formatClock12h';

type QuietHours = Pick<Preferences, 'quietHoursEnabled' | 'quietHoursStart' | 'quietHoursEnd'>;

interface QuietHoursCardProps {
  quietHours: QuietHours;
  onToggle(): void;
  onTime(key: 'quietHoursStart' | 'quietHoursEnd', value: string): void;
}

export function QuietHoursCard({ quietHours, onToggle, onTime }: QuietHoursCardProps) {
  const { quietHoursEnabled: on, quietHoursStart: start, quietHoursEnd: end } = quietHours;
  return (
    <div class="settings-card quiet-hours-card">
      <div class="quiet-hours-title-row">
        <div class="quiet-hours-text">
          <div class="quiet-hours-title">
            {on ? `${formatClock12h(start)} – ${formatClock12h(end)}` : 'Quiet hours off'}
          </div>
          <div class="quiet-hours-subtitle">
            {on ? 'Nothing surfaces until quiet hours end' : 'Notifications can arrive any time'}
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label="Quiet hours"
          class={on ? 'quiet-hours-switch quiet-hours-switch-on' : 'quiet-hours-switch'}
          data-testid="quiet-hours-switch"
          onClick={onToggle}
        >
          <span class="quiet-hours-knob" />
        </button>
      </div>
      {on && (
        <div class="quiet-hours-times">
          <input
            type="time"
            class="quiet-hours-time"
            aria-label="Quiet hours start"
            data-testid="quiet-hours-start"
            value={start}
            onChange={(event) => onTime('quietHoursStart', event.currentTarget.value)}
          />
          <span class="quiet-hours-to">to</span>
          <input
            type="time"
            class="quiet-hours-time"
            aria-label="Quiet hours end"
            data-testid="quiet-hours-end"
            value={end}
            onChange={(event) => onTime('quietHoursEnd', event.currentTarget.value)}
          />
        </div>
      )}
    </div>
  );
}
