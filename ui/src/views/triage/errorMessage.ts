// A failure as a text the user can read, with a fallback for failures that carry none.
export function errorMessage(failure: unknown, fallback = 'Something went wrong'): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return fallback;
}
