// The digest cadence as a group of radio options, one of which is always selected.
import type { DigestCadence } from '../../store';
import { cadenceOptions } from './cadenceOptions';

interface CadenceCardProps {
  selected: DigestCadence;
  onSelect(value: DigestCadence): void;
  labelledBy: string;
}

export function CadenceCard({ selected, onSelect, labelledBy }: CadenceCardProps) {
  return (
    <div class="settings-card cadence-card" role="radiogroup" aria-labelledby={labelledBy}>
      {cadenceOptions.map((option, index) => {
        const checked = option.value === selected;
        return [
          index > 0 && <div key={`${option.value}-divider`} class="cadence-divider" />,
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={checked}
            class="cadence-option"
            data-testid={`cadence-${option.value}`}
            // Picking the option already selected still writes it.
            onClick={() => onSelect(option.value)}
          >
            <span class={checked ? 'cadence-mark cadence-mark-selected' : 'cadence-mark'}>
              {checked && <span class="cadence-mark-dot" />}
            </span>
            <span class="cadence-text">
              <span class="cadence-label">{option.label}</span>
              <span class="cadence-description">{option.description}</span>
            </span>
          </button>,
        ];
      })}
    </div>
  );
}
