// The registered connectors, in the order they were registered: the one list of sources that
// Settings, the Map's legend, the sidebar, the badges and the sync read.
import type { Mention } from '../store/types';
import { type RichText, richPlainText, richTextOfPlain } from './richText';
import type { Connector } from './types';

// An id names CSS custom properties (`--<id>`) and credential entries, so it stays plain.
const PLAIN_ID = /^[a-z][a-z0-9-]*$/;

// A Map keeps insertion order, which is the order the sidebar and the sync follow.
const connectors = new Map<string, Connector>();
// Mention sources to the connector that draws them; a Map, so "constructor" is no source.
const bySource = new Map<string, Connector>();

export function registerConnector(connector: Connector): void {
  const { id, sources } = connector.manifest;
  if (connectors.has(id)) throw new Error(`Connector "${id}" is already registered`);
  if (!PLAIN_ID.test(id))
    throw new Error(`Connector id "${id}" is not lower-case letters and digits`);
  connectors.set(id, connector);
  // A source another connector already draws stays with it.
  for (const source of sources) if (!bySource.has(source)) bySource.set(source, connector);
}

export function getConnector(id: string): Connector | undefined {
  return connectors.get(id);
}

export function listConnectors(): Connector[] {
  return [...connectors.values()];
}

// The connector whose items carry `source`, for their colours and mark.
export function connectorForSource(source: string): Connector | undefined {
  return bySource.get(source);
}

// A mention's message as the detail panel shows it: formatted by the connector that drew it, else
// its stored text as written.
export function mentionDetailText(mention: Mention): RichText {
  return (
    connectorForSource(mention.source)?.detailText?.(mention) ??
    richTextOfPlain(mention.fullContext)
  );
}

// The same message as plain words, for what cannot show formatting (a prompt, say).
export function mentionMessageText(mention: Mention): string {
  return richPlainText(mentionDetailText(mention));
}
