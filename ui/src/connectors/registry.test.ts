// The registry: registration order, lookups by id and by mention source, and what it refuses.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { testConnector } from '../test-support/connectors';

// The registry lives in module state, so each test gets a fresh one.
async function freshRegistry() {
  vi.resetModules();
  return import('./registry');
}

let registry: Awaited<ReturnType<typeof freshRegistry>>;
beforeEach(async () => {
  registry = await freshRegistry();
});

describe('connector registry', () => {
  it('keeps registration order and finds each by id', () => {
    const [slack, outlook, jira] = [
      testConnector('slack'),
      testConnector('outlook'),
      testConnector('jira'),
    ];
    for (const c of [slack, outlook, jira]) registry.registerConnector(c);
    expect(registry.listConnectors()).toEqual([slack, outlook, jira]);
    expect(registry.getConnector('outlook')).toBe(outlook);
    expect(registry.getConnector('teams')).toBeUndefined();
  });

  it('refuses a second connector under a taken id and keeps the first', () => {
    const first = testConnector('slack', { name: 'Slack' });
    registry.registerConnector(first);
    expect(() => registry.registerConnector(testConnector('slack', { name: 'Other' }))).toThrow(
      new Error('Connector "slack" is already registered'),
    );
    expect(registry.getConnector('slack')).toBe(first);
    expect(registry.listConnectors()).toEqual([first]);
  });

  it.each(['Slack', 'my source', '--x', '1a', ''])(
    'refuses the id %j, which is not plain',
    (id) => {
      expect(() => registry.registerConnector(testConnector(id))).toThrow(
        new Error(`Connector id "${id}" is not lower-case letters and digits`),
      );
      expect(registry.listConnectors()).toEqual([]);
    },
  );

  it('finds the connector of a mention source, by its id or another name its items carry', async () => {
    const { registerBuiltInConnectors, jiraConnector, slackConnector } = await import('./index');
    registerBuiltInConnectors();
    const { connectorForSource } = await import('./registry');
    expect(connectorForSource('confluence')).toBe(jiraConnector);
    expect(connectorForSource('slack')).toBe(slackConnector);
    for (const unknown of ['Slack', 'notes', 'constructor']) {
      expect(connectorForSource(unknown)).toBeUndefined();
    }
  });

  it('leaves a connector already registered under a built-in id in place', async () => {
    const { registerBuiltInConnectors } = await import('./builtIn');
    const own = testConnector('outlook');
    registry.registerConnector(own);
    registerBuiltInConnectors();
    expect(registry.listConnectors().map((c) => c.manifest.id)).toEqual([
      'outlook',
      'slack',
      'jira',
    ]);
    expect(registry.getConnector('outlook')).toBe(own);
  });

  it('starts empty: importing a connector registers nothing', async () => {
    await import('./index');
    expect(registry.listConnectors()).toEqual([]);
  });
});
