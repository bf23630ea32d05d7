// The handle on a database loaded through the SQL plug-in, and the one shared store handle.
import type { SqlValue } from '../bridge/commands';
import { invokeCommand } from '../bridge/invoke';

export type { SqlValue } from '../bridge/commands';

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

export const STORE_URL = 'sqlite:pellora.db';

export class Database {
  // The key the load command answered with; the other commands name the database by it.
  readonly path: string;

  private constructor(path: string) {
    this.path = path;
  }

  static async load(url: string): Promise<Database> {
    const path = await invokeCommand('plugin:sql|load', { db: url });
    return new Database(path);
  }

  // A handle on a key that is already loaded; no command is sent.
  static get(url: string): Database {
    return new Database(url);
  }

  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const [rowsAffected, lastInsertId] = await invokeCommand('plugin:sql|execute', {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  // Rows come back as the host wrote them; the caller names the shape its statement selects.
  async select<T>(query: string, values: SqlValue[] = []): Promise<T> {
    const rows = await invokeCommand('plugin:sql|select', { db: this.path, query, values });
    return rows as T;
  }

  // Without a key, every loaded database is closed.
  close(db?: string): Promise<boolean> {
    return invokeCommand('plugin:sql|close', { db });
  }
}

let shared: Promise<Database> | undefined;

// Every caller shares the first load's outcome, a failure included: a store that failed to open
// is not retried until the document loads again, so each later access reports the same reason.
export function getDatabase(): Promise<Database> {
  shared ??= Database.load(STORE_URL);
  return shared;
}
