// The digest cadences the user can pick, in the order Settings lists them.
import type { DigestCadence } from '../../store';

export interface CadenceOption {
  value: DigestCadence;
  label: string;
  description: string;
}

export const cadenceOptions: readonly CadenceOption[] = [
  { value: 'realtime', label: 'Real-time nudges', description: 'Notify as things arrive' },
  {
    value: 'twice_daily',
    label: 'Twice-daily digest',
    description: 'A calm summary at 9am and 4pm',
  },
  { value: 'once_daily', label: 'Once-daily digest', description: 'One summary each morning' },
];
