// A due date as people read it: "Due today", "Due tomorrow", "Mon 14 Dec", "2 days overdue".

const DAY_MS = 86_400_000;
const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const CALENDAR_DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

export interface DueText {
  // The card's pill.
  short: string;
  // The panel's pill, which always names the day.
  long: string;
}

// The due day on the user's wall calendar, as a UTC midnight so that days count without
// daylight-saving hours. A bare day ("2026-12-14", as Jira sends it) is that day wherever the user
// is; a moment is the local day it falls on. Undefined when the text is neither.
function dueDay(due: string): Date | undefined {
  const day = CALENDAR_DAY.exec(due);
  if (day) {
    const [year, month, date] = [Number(day[1]), Number(day[2]), Number(day[3])];
    const at = new Date(Date.UTC(year, month - 1, date));
    const real =
      at.getUTCFullYear() === year && at.getUTCMonth() === month - 1 && at.getUTCDate() === date;
    return real ? at : undefined;
  }
  if (!/^\d{4}-\d{2}-\d{2}T/.test(due)) return undefined;
  const moment = new Date(due);
  if (Number.isNaN(moment.getTime())) return undefined;
  return new Date(Date.UTC(moment.getFullYear(), moment.getMonth(), moment.getDate()));
}

function dayName(day: Date, now: Date): string {
  const name = `${WEEKDAYS[day.getUTCDay()]} ${day.getUTCDate()} ${MONTHS[day.getUTCMonth()]}`;
  return day.getUTCFullYear() === now.getFullYear() ? name : `${name} ${day.getUTCFullYear()}`;
}

// Computed when the view draws, as the ages on cards are. A text that is no date is shown as stored.
export function dueText(due: string, now: Date = new Date()): DueText {
  const day = dueDay(due);
  if (!day) return { short: due, long: `Due ${due}` };
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  const days = Math.round((day.getTime() - today) / DAY_MS);
  const name = dayName(day, now);
  if (days < 0) {
    const late = days === -1 ? '1 day overdue' : `${-days} days overdue`;
    return { short: late, long: `Due ${name} · ${late}` };
  }
  if (days === 0) return { short: 'Due today', long: `Due today, ${name}` };
  if (days === 1) return { short: 'Due tomorrow', long: `Due tomorrow, ${name}` };
  return { short: name, long: `Due ${name}` };
}
