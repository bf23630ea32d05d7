// Turns any failure into a text a person can read.
export function errorMessage(failure: unknown, fallback = 'Something went wrong'): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return fallback;
}
