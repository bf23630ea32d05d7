// Per-source colour pair (background, foreground) as CSS token references, keyed by mention source or connector id.

export interface SourceColors {
  background: string;
  foreground: string;
}

const slack: SourceColors = { background: 'var(--slack-bg)', foreground: 'var(--slack)' };
const outlook: SourceColors = { background: 'var(--outlook-bg)', foreground: 'var(--outlook)' };
// Confluence arrives through the Jira connector and shares its colours.
const jira: SourceColors = { background: 'var(--jira-bg)', foreground: 'var(--jira)' };
const fallback: SourceColors = { background: 'var(--someday-bg)', foreground: 'var(--ink-muted)' };

// A Map, so a source named like an Object member ("constructor") still falls back.
const table: ReadonlyMap<string, SourceColors> = new Map([
  ['slack', slack],
  ['outlook', outlook],
  ['jira', jira],
  ['confluence', jira],
]);

export function sourceColors(source: string): SourceColors {
  return table.get(source) ?? fallback;
}
