// The services' addresses and client identifiers: injected by the host, sandbox values otherwise.
import { ownRegistration, withOwnRegistration } from './registrations';

export interface SlackConfig {
  // Empty in a build made without a Slack app registration.
  clientId: string;
  authorizeUrl: string;
  // A Web API method's URL is this, "/" and the method name.
  apiBaseUrl: string;
}

export interface OutlookConfig {
  // Empty in a build made without an application registration.
  clientId: string;
  authorizeUrl: string;
  tokenUrl: string;
  graphBaseUrl: string;
  // Prefix of the fully qualified Graph scopes, e.g. "<uri>/Mail.Read".
  graphScopeUri: string;
}

export interface JiraConfig {
  // Empty in a build made without an Atlassian app registration.
  clientId: string;
  authorizeUrl: string;
  // The Atlassian API host: sites, and the products under /ex/jira and /ex/confluence.
  apiBaseUrl: string;
  // The API host's name, which the authorisation server wants as the `audience`.
  audience: string;
  // Base URL of the token-exchange service, which holds the client secret; "/jira/token" is
  // appended. Empty in a build that has no such service.
  tokenExchangeUrl: string;
}

// The reply-drafting server a new user starts from; the user may point Settings anywhere else.
export interface DraftingConfig {
  baseUrl: string;
  // Empty when the build cannot know which model the user's server has.
  model: string;
}

export interface PelloraConfig {
  // Test builds only: the end-to-end tests may reach the connectors through the page.
  automation?: boolean;
  // Test builds only: a loopback address the start-up benchmark listens on.
  paintObserver?: string;
  // Test builds only: the poll's interval in place of five minutes, so a test sees polls come.
  pollIntervalMs?: number;
  slack: SlackConfig;
  outlook: OutlookConfig;
  jira: JiraConfig;
  // Sent by every host; a page without one (a plain browser in development) drafts with the
  // sandbox's model.
  drafting?: DraftingConfig;
}

declare global {
  interface Window {
    // Set by the host, frozen, before the UI's script runs.
    __PELLORA_CONFIG__?: Readonly<PelloraConfig>;
  }
}

// The loopback sandbox, for a plain browser during development and for tests.
export const sandboxConfig: Readonly<PelloraConfig> = Object.freeze({
  slack: Object.freeze({
    clientId: '20000000000001.30000000000002',
    authorizeUrl: 'http://127.0.0.1:17701/oauth/v2/authorize',
    apiBaseUrl: 'http://127.0.0.1:17701/api',
  }),
  outlook: Object.freeze({
    clientId: '7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a',
    authorizeUrl: 'http://127.0.0.1:17702/common/oauth2/v2.0/authorize',
    tokenUrl: 'http://127.0.0.1:17702/common/oauth2/v2.0/token',
    graphBaseUrl: 'http://127.0.0.1:17702/v1.0',
    graphScopeUri: 'https://graph.microsoft.com',
  }),
  jira: Object.freeze({
    clientId: 'SbxPelloraAtlassianClient0000001',
    authorizeUrl: 'http://127.0.0.1:17703/authorize',
    apiBaseUrl: 'http://127.0.0.1:17703',
    audience: 'api.atlassian.com',
    tokenExchangeUrl: 'http://127.0.0.1:17704',
  }),
  drafting: Object.freeze({
    baseUrl: 'http://127.0.0.1:17705/v1',
    model: 'pellora-sandbox-model',
  }),
});

// Looked up at each use, so a configuration put in place after this module loaded still counts.
export function connectorConfig(): Readonly<PelloraConfig> {
  return window.__PELLORA_CONFIG__ ?? sandboxConfig;
}

export type ServiceKey = 'slack' | 'outlook' | 'jira';

// One source's entry, as a manifest's `config` reads it: the build's, with the person's own app
// registration in its place where they entered one. The host sends one entry per source under a
// key of its own; once it sends a list, this is the one place that changes.
export function serviceConfig<K extends ServiceKey>(key: K): Readonly<PelloraConfig[K]> {
  return withOwnRegistration<PelloraConfig[K]>(key, connectorConfig()[key]);
}

// The client id the build carries for a source, whatever the person entered; empty when none.
export function builtInClientId(connectorId: string): string {
  const entry: unknown = (connectorConfig() as unknown as Record<string, unknown>)[connectorId];
  if (typeof entry !== 'object' || entry === null) return '';
  const { clientId } = entry as { clientId?: unknown };
  return typeof clientId === 'string' ? clientId : '';
}

// The client id the next sign-in of a source sends: the person's where they entered one.
export function clientIdInUse(connectorId: string): string {
  return ownRegistration(connectorId)?.clientId ?? builtInClientId(connectorId);
}
