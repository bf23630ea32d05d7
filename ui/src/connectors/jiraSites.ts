// The Atlassian sites an account reaches, read from the accessible-resources list.
import { ConnectorError } from './errors';
import type { HttpAnswer } from './http';
import { jiraManifest } from './jiraToken';
import { filledTextAt, isRecord, textAt } from './json';

// What each product's search needs granted on a site.
export const JIRA_SEARCH_SCOPE = 'read:jira-work';
export const CONFLUENCE_SEARCH_SCOPE = 'search:confluence';

export interface JiraSite {
  cloudId: string;
  // The site's name, else its address, else "Jira".
  name: string;
  // "https://acme.atlassian.net": issue links start with it.
  url?: string;
  scopes: ReadonlySet<string>;
}

// The site's name, else its address, else "Jira"; an empty name is still the site's name.
export function siteLabel(site: unknown): string {
  return textAt(site, 'name') ?? textAt(site, 'url') ?? 'Jira';
}

// Every entry with an id, one per site (an entry repeated for another product adds its scopes).
// Atlassian gives the list's order no meaning, so the sites come ordered by name, then id: the
// same account gives the same order at every sync.
export function readSites(list: unknown): JiraSite[] {
  if (!Array.isArray(list)) return [];
  const byId = new Map<string, { site: JiraSite; scopes: Set<string> }>();
  for (const entry of list) {
    const cloudId = filledTextAt(entry, 'id');
    if (cloudId === undefined) continue;
    const scopes = isRecord(entry) && Array.isArray(entry.scopes) ? entry.scopes : [];
    let known = byId.get(cloudId);
    if (known === undefined) {
      const url = filledTextAt(entry, 'url');
      const held = new Set<string>();
      known = {
        site: {
          cloudId,
          name: siteLabel(entry),
          ...(url === undefined ? {} : { url }),
          scopes: held,
        },
        scopes: held,
      };
      byId.set(cloudId, known);
    }
    for (const scope of scopes) if (typeof scope === 'string') known.scopes.add(scope);
  }
  return [...byId.values()]
    .map(({ site }) => site)
    .sort((a, b) =>
      a.name === b.name ? (a.cloudId < b.cloudId ? -1 : 1) : a.name < b.name ? -1 : 1,
    );
}

export function sitesUrl(): string {
  return `${jiraManifest.config().apiBaseUrl}/oauth/token/accessible-resources`;
}

// The sites of a sites-list answer; a refusal in the gateway's words.
export function sitesOf(answer: HttpAnswer): JiraSite[] {
  if (answer.status !== 200) {
    throw new ConnectorError(
      'provider_error',
      filledTextAt(answer.body, 'message') ?? 'Atlassian did not list the account’s sites',
      String(answer.status),
    );
  }
  return readSites(answer.body);
}
