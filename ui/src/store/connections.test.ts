// Connection reads and writes: exact statements and values, rows to records.
import { describe, expect, it, vi } from 'vitest';
import { deleteConnection, getConnection, listConnections, saveConnection } from './connections';
import { Database } from './database';
import { fakeBridge } from '../test-support/fakeBridge';
import statements from './statements.json';
import type { Connection } from './types';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const db = Database.get('sqlite:pellora.db');
const slackRow = {
  connector_id: 'slack',
  provider: 'slack',
  connected_as: 'Ada at Example',
  status: 'connected',
  connected_at: '2024-05-01T09:00:00.000Z',
};
const slack: Connection = {
  connectorId: 'slack',
  provider: 'slack',
  connectedAs: 'Ada at Example',
  status: 'connected',
  connectedAt: '2024-05-01T09:00:00.000Z',
};

describe('connections', () => {
  it.each([
    {
      name: 'getConnection finds the row',
      run: () => getConnection(db, 'slack'),
      rows: [slackRow],
      command: 'select',
      query: statements.getConnection,
      values: ['slack'],
      result: slack,
    },
    {
      name: 'getConnection without a row',
      run: () => getConnection(db, 'jira'),
      rows: [],
      command: 'select',
      query: statements.getConnection,
      values: ['jira'],
      result: null,
    },
    {
      name: 'listConnections',
      run: () => listConnections(db),
      rows: [slackRow, { ...slackRow, connector_id: 'jira', provider: 'jira' }],
      command: 'select',
      query: statements.listConnections,
      values: [],
      result: [slack, { ...slack, connectorId: 'jira', provider: 'jira' }],
    },
    {
      name: 'listConnections on an empty table',
      run: () => listConnections(db),
      rows: [],
      command: 'select',
      query: statements.listConnections,
      values: [],
      result: [],
    },
    {
      name: 'saveConnection',
      run: () => saveConnection(db, slack),
      rows: [1, 1],
      command: 'execute',
      query: statements.saveConnection,
      values: ['slack', 'slack', 'Ada at Example', 'connected', '2024-05-01T09:00:00.000Z'],
      result: undefined,
    },
    {
      name: 'deleteConnection',
      run: () => deleteConnection(db, 'slack'),
      rows: [0, 0],
      command: 'execute',
      query: statements.deleteConnection,
      values: ['slack'],
      result: undefined,
    },
  ])('$name', async ({ run, rows, command, query, values, result }) => {
    const calls = fakeBridge(() => rows);
    expect(await run()).toEqual(result);
    expect(calls).toEqual([
      { name: `plugin:sql|${command}`, args: { db: 'sqlite:pellora.db', query, values } },
    ]);
  });
});
