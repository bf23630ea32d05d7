// Reading and writing the connected sources.
import type { Database } from './database';
import statements from './statements.json';
import type { Connection, ConnectionStatus } from './types';

interface ConnectionRow {
  connector_id: string;
  provider: string;
  connected_as: string;
  status: ConnectionStatus;
  connected_at: string;
}

function toConnection(row: ConnectionRow): Connection {
  return {
    connectorId: row.connector_id,
    provider: row.provider,
    connectedAs: row.connected_as,
    status: row.status,
    connectedAt: row.connected_at,
  };
}

export async function getConnection(db: Database, connectorId: string): Promise<Connection | null> {
  const rows = await db.select<ConnectionRow[]>(statements.getConnection, [connectorId]);
  const first = rows[0];
  return first ? toConnection(first) : null;
}

export async function listConnections(db: Database): Promise<Connection[]> {
  const rows = await db.select<ConnectionRow[]>(statements.listConnections);
  return rows.map(toConnection);
}

export async function saveConnection(db: Database, connection: Connection): Promise<void> {
  await db.execute(statements.saveConnection, [
    connection.connectorId,
    connection.provider,
    connection.connectedAs,
    connection.status,
    connection.connectedAt,
  ]);
}

export async function deleteConnection(db: Database, connectorId: string): Promise<void> {
  await db.execute(statements.deleteConnection, [connectorId]);
}
