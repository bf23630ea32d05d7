// The sources this build ships, in the order Settings, the sidebar and the sync list them. A new
// source is its connector file and its line here (and its entry in the host's configuration).
import { jiraConnector } from './jira';
import { outlookConnector } from './outlook';
import { getConnector, registerConnector } from './registry';
import { slackConnector } from './slack';
import type { Connector } from './types';

export const builtInConnectors: readonly Connector[] = [
  slackConnector,
  outlookConnector,
  jiraConnector,
];

// Safe to run again: a connector already registered under its id is left as it is.
export function registerBuiltInConnectors(): void {
  for (const connector of builtInConnectors) {
    if (!getConnector(connector.manifest.id)) registerConnector(connector);
  }
}
