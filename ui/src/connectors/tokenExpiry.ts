// When a token record's access token expires, and how long it has left.

const DEFAULT_LIFETIME_SECONDS = 3600;

// `expires_in` of a token reply as an ISO time from now. Some token endpoints send the number as a
// text; a reply without a usable one gets the default lifetime.
export function expiryFromNow(expiresIn: unknown): string {
  const seconds =
    typeof expiresIn === 'number'
      ? expiresIn
      : typeof expiresIn === 'string' && expiresIn.trim() !== ''
        ? Number(expiresIn)
        : NaN;
  const lifetime = Number.isFinite(seconds) ? seconds : DEFAULT_LIFETIME_SECONDS;
  const at = new Date(Date.now() + lifetime * 1000);
  return Number.isNaN(at.getTime())
    ? new Date(Date.now() + DEFAULT_LIFETIME_SECONDS * 1000).toISOString()
    : at.toISOString();
}

// Milliseconds until `expiresAt`; an unreadable time gives -Infinity, so it counts as expired.
export function msUntil(expiresAt: unknown): number {
  const at = typeof expiresAt === 'string' ? Date.parse(expiresAt) : NaN;
  return Number.isNaN(at) ? -Infinity : at - Date.now();
}
