// Slack message timestamps: "seconds.microseconds" texts that also serve as message ids.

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
