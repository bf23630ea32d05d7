// For tests that need connectors: one with a manifest of its own that delivers what the test says.
import { defineManifest } from '../connectors/manifest';
import type { Connector } from '../connectors/types';
import type { Mention } from '../store/types';

export interface TestConnectorOptions {
  // Its display name; the id when left out.
  name?: string;
  // The mentions each sync delivers, each as its mapper would pass it, without a reply target.
  mentions?: () => Promise<Mention[]>;
  // Or the delivery itself, refusals included.
  fetchMentions?: Connector['fetchMentions'];
  // Present only when given, as for a source that can answer.
  sendReply?: Connector['sendReply'];
  storedIdRenames?: Connector['storedIdRenames'];
}

export function testConnector(id: string, options: TestConnectorOptions = {}): Connector {
  const { name = id, mentions = async () => [], sendReply, storedIdRenames } = options;
  return {
    manifest: defineManifest({
      id,
      products: [name],
      colors: { foreground: 'black', background: 'white' },
      glyph: { paint: { fill: 'currentColor' }, shapes: [] },
      redirect: { host: '127.0.0.1', port: 1 },
      config: () => ({}),
    }),
    connect: () => Promise.reject(new Error('not used')),
    disconnect: () => Promise.resolve(),
    fetchMentions:
      options.fetchMentions ??
      (async () => (await mentions()).map((mention) => ({ mention, replyTarget: undefined }))),
    ...(sendReply ? { sendReply, replyTarget: () => undefined } : {}),
    ...(storedIdRenames ? { storedIdRenames } : {}),
  };
}
