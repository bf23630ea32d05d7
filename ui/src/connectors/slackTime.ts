// Slack message timestamps ("seconds.microseconds", a message's id within its channel) and what a
// message permalink says: its channel, its message and the thread it sits in.

// The time as ISO 8601 with whole milliseconds, the rest of the fraction cut off. Worked on the
// decimal text: as a float, 1714550400.123456 would not reliably give .123. Undefined when the
// text is not a decimal number or lies outside the range of dates.
export function slackTsToIso(ts: string): string | undefined {
  const parts = /^(\d+)(?:\.(\d+))?$/.exec(ts);
  if (!parts) return undefined;
  const seconds = Number(parts[1]);
  const millis = Number((parts[2] ?? '').slice(0, 3).padEnd(3, '0'));
  const date = new Date(seconds * 1000 + millis);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString();
}

export interface SlackPermalinkTarget {
  channel: string;
  ts: string;
}

// A message permalink ends in /archives/<channel>/p<ts without its dot>; the last six digits are
// the fraction.
export function parseSlackPermalink(url: string): SlackPermalinkTarget | undefined {
  const parts = /\/archives\/([A-Z0-9]+)\/p(\d+)/.exec(url);
  if (!parts) return undefined;
  const [, channel = '', digits = ''] = parts;
  return { channel, ts: `${digits.slice(0, -6)}.${digits.slice(-6)}` };
}

// A thread reply's permalink names its thread in the query: "…/p<ts>?thread_ts=<parent ts>&cid=…".
// Slack's search matches carry no thread_ts of their own, so this is the only place it shows.
export function slackThreadOfPermalink(url: string): string | undefined {
  const query = url.indexOf('?');
  if (query < 0) return undefined;
  const thread = new URLSearchParams(url.slice(query + 1).split('#')[0]).get('thread_ts');
  return thread !== null && /^\d+\.\d+$/.test(thread) ? thread : undefined;
}
