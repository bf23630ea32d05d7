// The registered connectors, in the order they were registered.
import type { Connector } from './types';

// A Map keeps insertion order, which is the order the sidebar and the sync follow.
const connectors = new Map<string, Connector>();

export function registerConnector(connector: Connector): void {
  if (connectors.has(connector.id)) {
    throw new Error(`Connector "${connector.id}" is already registered`);
  }
  connectors.set(connector.id, connector);
}

export function getConnector(id: string): Connector | undefined {
  return connectors.get(id);
}

export function listConnectors(): Connector[] {
  return [...connectors.values()];
}
