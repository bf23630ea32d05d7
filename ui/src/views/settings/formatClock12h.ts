// A stored HH:MM time as the 12-hour clock the quiet-hours title shows.

// A part that is missing or not a number counts as 0, so a cleared field reads 12:00 AM.
function part(text: string | undefined): number {
  const value = Number(text ?? '0');
  return Number.isFinite(value) ? value : 0;
}

export function formatClock12h(time: string): string {
  const [hoursText, minutesText] = time.split(':');
  const hours = part(hoursText);
  const minutes = part(minutesText);
  const suffix = hours >= 12 ? 'PM' : 'AM';
  const shown = hours % 12 === 0 ? 12 : hours % 12;
  return `${shown}:${String(minutes).padStart(2, '0')} ${suffix}`;
}
