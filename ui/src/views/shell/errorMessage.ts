// Turns any failure into a text a person can read, through the one table of failure words.
import { describeFailure } from '../../errors/humanText';

export function errorMessage(failure: unknown, fallback = 'Something went wrong'): string {
  if (failure instanceof Error || typeof failure === 'string') return describeFailure(failure).text;
  return fallback;
}
