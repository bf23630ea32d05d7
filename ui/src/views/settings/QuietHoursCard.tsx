// Quiet hours: a switch and, while they are on, the start and end times.
import type { Preferences } from '../../store';
import { formatClock12h } from './formatClock12h';
import { SettingSwitch } from './SettingSwitch';
import { timeOptions } from './timeOptions';

type QuietHours = Pick<Preferences, 'quietHoursEnabled' | 'quietHoursStart' | 'quietHoursEnd'>;
type TimeKey = 'quietHoursStart' | 'quietHoursEnd';

interface QuietHoursCardProps {
  quietHours: QuietHours;
  onToggle(): void;
  onTime(key: TimeKey, value: string): void;
}

interface TimeFieldProps {
  label: string;
  testId: string;
  value: string;
  onChange(value: string): void;
}

// A list rather than the system's time field: that one draws the desktop locale's clock, often
// 24-hour, under a title that reads 12-hour. The list shows the title's clock and stores HH:MM.
function TimeField({ label, testId, value, onChange }: TimeFieldProps) {
  return (
    <select
      class="quiet-hours-time"
      aria-label={label}
      data-testid={testId}
      value={value}
      onChange={(event) => onChange(event.currentTarget.value)}
    >
      {timeOptions(value).map((time) => (
        <option key={time} value={time}>
          {formatClock12h(time)}
        </option>
      ))}
    </select>
  );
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
        <SettingSwitch
          on={on}
          label="Quiet hours"
          testId="quiet-hours-switch"
          onToggle={onToggle}
        />
      </div>
      {on && (
        <div class="quiet-hours-times">
          <TimeField
            label="Quiet hours start"
            testId="quiet-hours-start"
            value={start}
            onChange={(value) => onTime('quietHoursStart', value)}
          />
          <span class="quiet-hours-to">to</span>
          <TimeField
            label="Quiet hours end"
            testId="quiet-hours-end"
            value={end}
            onChange={(value) => onTime('quietHoursEnd', value)}
          />
        </div>
      )}
    </div>
  );
}
