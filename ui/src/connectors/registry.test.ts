// The registry: registration order, lookups, and a duplicate id refused without replacing the first.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Connector } from './types';

// The registry lives in module state, so each test gets a fresh one.
async function freshRegistry() {
  vi.resetModules();
  return import('./registry');
}

function connector(id: string, name = id): Connector {
  return {
    id,
    name,
    icon: `${id}.svg`,
    authMethod: 'oauth2',
    capabilities: { canReply: false, supportsThreads: false },
    connect: () => Promise.resolve({ connectorId: id, connectedAs: name }),
    disconnect: () => Promise.resolve(),
    fetchMentions: () => Promise.resolve([]),
    normalize: () => {
      throw new Error('not used');
    },
  };
}

let registry: Awaited<ReturnType<typeof freshRegistry>>;
beforeEach(async () => {
  registry = await freshRegistry();
});

describe('connector registry', () => {
  it('keeps registration order and finds each by id', () => {
    const [slack, outlook, jira] = [connector('slack'), connector('outlook'), connector('jira')];
    for (const c of [slack, outlook, jira]) registry.registerConnector(c);
    expect(registry.listConnectors()).toEqual([slack, outlook, jira]);
    expect(registry.getConnector('outlook')).toBe(outlook);
    expect(registry.getConnector('teams')).toBeUndefined();
  });

  it('refuses a second connector under a taken id and keeps the first', () => {
    const first = connector('slack', 'Slack');
    registry.registerConnector(first);
    expect(() => registry.registerConnector(connector('slack', 'Other'))).toThrow(
      new Error('Connector "slack" is already registered'),
    );
    expect(registry.getConnector('slack')).toBe(first);
    expect(registry.listConnectors()).toEqual([first]);
  });

  it('starts empty: importing a connector registers nothing', async () => {
    await import('./index');
    expect(registry.listConnectors()).toEqual([]);
  });
});
