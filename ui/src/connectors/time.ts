// Providers' times in the one form the store keeps, so that stored times compare as times.

// Date and time, an optional fraction of any length, then Z or an offset with or without a colon
// (Jira sends "+0000"). A date alone or a time without a zone is refused: its instant is unknown.
const ISO_INSTANT =
  /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:[.,](\d+))?(?:([Zz])|([+-])(\d{2}):?(\d{2}))$/;

// The instant as `YYYY-MM-DDTHH:MM:SS.sssZ` (UTC, whole milliseconds, the rest of a fraction cut
// off); undefined for anything that is not a readable ISO 8601 instant, so that a missing or bad
// time is never stored as some other time.
export function isoInstant(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const parts = ISO_INSTANT.exec(value.trim());
  if (!parts) return undefined;
  const [, y, mo, d, h, mi, s, fraction = '', zulu, sign, offH = '0', offM = '0'] = parts;
  const year = Number(y);
  const month = Number(mo);
  const day = Number(d);
  const hour = Number(h);
  const minute = Number(mi);
  // A leap second reads as the last moment of its minute.
  const second = Math.min(Number(s), 59);
  if (month < 1 || month > 12 || day < 1 || hour > 24 || minute > 59 || Number(s) > 60) {
    return undefined;
  }
  if (hour === 24 && (minute !== 0 || Number(s) !== 0 || Number(fraction || '0') !== 0)) {
    return undefined;
  }
  const offsetMinutes = zulu ? 0 : (sign === '-' ? -1 : 1) * (Number(offH) * 60 + Number(offM));
  if (Number(offH) > 23 || Number(offM) > 59) return undefined;
  const millis = Number(fraction.slice(0, 3).padEnd(3, '0'));
  const local = Date.UTC(year, month - 1, day, hour, minute, second, millis);
  // Date.UTC rolls 31 April over into May; such a date is no date.
  const check = new Date(Date.UTC(year, month - 1, day));
  if (check.getUTCFullYear() !== year || check.getUTCMonth() !== month - 1) return undefined;
  if (check.getUTCDate() !== day) return undefined;
  const at = new Date(local - offsetMinutes * 60_000);
  return Number.isNaN(at.getTime()) ? undefined : at.toISOString();
}

// Two stored or provider times compared as instants: negative when `a` is earlier. An unreadable
// time sorts before every readable one.
export function compareInstants(a: string | undefined, b: string | undefined): number {
  const x = a === undefined ? NaN : Date.parse(isoInstant(a) ?? '');
  const y = b === undefined ? NaN : Date.parse(isoInstant(b) ?? '');
  if (Number.isNaN(x) || Number.isNaN(y)) return Number.isNaN(x) ? (Number.isNaN(y) ? 0 : -1) : 1;
  return x - y;
}
