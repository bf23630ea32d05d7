// For tests of code that uses the store: the SQL plug-in answered as the host does, by real SQLite.
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import initSqlJs, { type Database, type SqlJsValue, type Statement } from 'sql.js/dist/sql-wasm.js';
import statements from '../store/statements.json';
import type {
  Connection,
  ConnectionStatus,
  Mention,
  MentionStatus,
  Preferences,
  UrgencyBucket,
} from '../store/types';
import { fakeBridge, type Call } from './fakeBridge';

// sql.js 1.17 carries SQLite 3.54, newer than the 3.40.1 of Debian 12 that the host links: SQL
// added since then passes here and fails there. The wasm goes in as bytes from node_modules, so
// nothing hangs on how sql.js tells Node from a browser (happy-dom gives it a window).
const SQL = await initSqlJs({
  wasmBinary: readFileSync(createRequire(import.meta.url).resolve('sql.js/dist/sql-wasm.wasm')),
});

// The host's migration files, byte for byte, run in its order (sorted by name) into a fresh file
// as a first load does; each store starts from a copy, cheaper than migrating again.
const migrationFolder = join(dirname(fileURLToPath(import.meta.url)), '../../../host/migrations');
const migrated = (() => {
  const db = new SQL.Database();
  for (const name of readdirSync(migrationFolder).sort()) {
    if (!name.endsWith('.sql')) continue;
    db.exec('begin immediate');
    db.exec(readFileSync(join(migrationFolder, name), 'utf8'));
    db.exec('commit');
  }
  const image = db.export();
  db.close();
  return image;
})();

// The host's own key for the store, the one database its migrations are for.
const STORE_KEY = 'sqlite:pellora.db';

type AnyArgs = Record<string, unknown>;
type SqlValue = string | null;
// A row as the host's JSON reads back: integers and reals are numbers, NULL is null.
type Row = Record<string, string | number | null>;

function scalar(db: Database, sql: string): number {
  const stmt = db.prepare(sql);
  try {
    stmt.step();
    const [value] = stmt.get();
    if (typeof value !== 'number') throw new Error(`${sql} gave ${String(value)}`);
    return value;
  } finally {
    stmt.free();
  }
}

// Prepares every statement of the text once, as the host prepares the rest after the first.
function statementCount(db: Database, query: string): number {
  const each = db.iterateStatements(query);
  let count = 0;
  try {
    while (!each.next().done) count += 1;
  } catch (error) {
    // Only the first statement's failure is SQLite's word; a failing rest still is a rest.
    if (count === 0) throw error;
    count += 1;
  }
  return count;
}

// sql.js does not expose sqlite3_bind_parameter_count, but a bind past the last placeholder fails
// (SQLITE_RANGE), so binding ever longer lists finds the count.
function placeholderCount(stmt: Statement): number {
  for (let count = 0; ; count += 1) {
    try {
      stmt.bind(Array<string>(count + 1).fill(''));
    } catch {
      return count;
    }
  }
}

// sql.js has no sqlite3_get_autocommit either; a BEGIN fails exactly when a transaction is open.
function refuseOpenTransaction(db: Database): void {
  try {
    db.exec('begin');
  } catch {
    db.exec('rollback');
    throw new Error(
      'each statement commits on its own: a transaction cannot stay open across calls',
    );
  }
  db.exec('commit');
}

// Placeholders per query text already found to hold one statement; both depend on the text alone,
// and preparing a statement twice over costs more here than running it.
const checked = new Map<string, number>();

// One statement per call with a value for every placeholder, as the host runs a page's statement.
function run<T>(db: Database, query: string, values: SqlValue[], use: (stmt: Statement) => T): T {
  if (!checked.has(query)) {
    const count = statementCount(db, query);
    if (count === 0) throw new Error('the query holds no SQL statement');
    if (count > 1) throw new Error('the query holds more than one SQL statement');
  }
  const stmt = db.prepare(query);
  let result: T;
  try {
    const wanted = checked.get(query) ?? placeholderCount(stmt);
    checked.set(query, wanted);
    if (wanted !== values.length) {
      throw new Error(
        `the statement has ${wanted} placeholders but ${values.length} values were given`,
      );
    }
    stmt.bind(values);
    result = use(stmt);
  } finally {
    stmt.free();
  }
  refuseOpenTransaction(db);
  return result;
}

// [rows affected, last insert id]; a statement that changed nothing reports 0, not the count of
// whichever statement changed rows last.
function execute(db: Database, query: string, values: SqlValue[]): [number, number] {
  return run(db, query, values, (stmt) => {
    const before = scalar(db, 'select total_changes()');
    while (stmt.step());
    const changed = scalar(db, 'select total_changes()') !== before;
    return [changed ? scalar(db, 'select changes()') : 0, scalar(db, 'select last_insert_rowid()')];
  });
}

function jsonValue(column: string, value: SqlJsValue): string | number | null {
  if (value instanceof Uint8Array) {
    throw new Error(`column \`${column}\` holds a blob, which cannot be returned as JSON`);
  }
  // JSON has no infinities; the host writes null.
  return typeof value === 'number' && !Number.isFinite(value) ? null : value;
}

function select(db: Database, query: string, values: SqlValue[] = []): Row[] {
  return run(db, query, values, (stmt) => {
    const columns = stmt.getColumnNames();
    const rows: Row[] = [];
    while (stmt.step()) {
      const row = stmt.get();
      rows.push(Object.fromEntries(columns.map((c, i) => [c, jsonValue(c, row[i] ?? null)])));
    }
    return rows;
  });
}

function textArg(args: AnyArgs, key: string): string {
  const value = args[key];
  if (typeof value !== 'string') throw new Error(`the test host got no text \`${key}\``);
  return value;
}

// The UI binds only what its SqlValue allows.
function valuesArg(args: AnyArgs): SqlValue[] {
  const values: unknown = args.values;
  if (!Array.isArray(values)) throw new Error('the test host got no `values` list');
  const list: unknown[] = values;
  return list.map((value) => {
    if (value === null || typeof value === 'string') return value;
    throw new Error(`the test host binds texts and null, not ${JSON.stringify(value)}`);
  });
}

// The SQL plug-in's database files and which keys are loaded.
class SqlHost {
  private readonly files = new Map<string, Database>();
  private readonly loaded = new Set<string>();
  readonly store: Database;

  constructor() {
    // Counted as loaded from the start: the app's handle on the store is module state, which
    // outlives a test, so a later test's page may use it without loading it again.
    this.store = this.open(STORE_KEY);
  }

  command(name: string, args: AnyArgs): unknown {
    try {
      switch (name) {
        case 'plugin:sql|load':
          return this.load(textArg(args, 'db'));
        case 'plugin:sql|execute':
          return execute(this.database(args), textArg(args, 'query'), valuesArg(args));
        case 'plugin:sql|select':
          return select(this.database(args), textArg(args, 'query'), valuesArg(args));
        case 'plugin:sql|close':
          return this.close(args.db == null ? null : textArg(args, 'db'));
        default:
          throw new Error(`the test host does not know ${name}`);
      }
    } catch (error) {
      // The bridge rejects with the plain text, SQLite's own for what SQLite refused.
      return Promise.reject(error instanceof Error ? error.message : String(error));
    }
  }

  closeAll(): void {
    for (const db of this.files.values()) db.close();
  }

  private open(key: string): Database {
    this.loaded.add(key);
    const known = this.files.get(key);
    if (known) return known;
    const db = new SQL.Database(key === STORE_KEY ? migrated : undefined);
    db.exec('pragma foreign_keys = on');
    this.files.set(key, db);
    return db;
  }

  private load(url: string): string {
    const colon = url.indexOf(':');
    if (colon < 0) {
      throw new Error(`invalid database URL \`${url}\`: expected sqlite:<file name>`);
    }
    const [scheme, name] = [url.slice(0, colon), url.slice(colon + 1)];
    if (scheme !== 'sqlite') {
      throw new Error(
        `unsupported database scheme \`${scheme}\` in \`${url}\`: only sqlite is supported`,
      );
    }
    if (['', '.', '..'].includes(name) || name.includes('/') || name.includes('\0')) {
      throw new Error(
        `invalid database URL \`${url}\`: the part after sqlite: must be a plain file name`,
      );
    }
    this.open(url);
    return url;
  }

  private database(args: AnyArgs): Database {
    const key = textArg(args, 'db');
    const db = this.files.get(key);
    if (!db || !this.loaded.has(key)) throw new Error(`database ${key} is not loaded`);
    return db;
  }

  // Without a key every loaded database is closed; the files stay, as the host's do.
  private close(key: string | null): boolean {
    if (key === null) {
      this.loaded.clear();
    } else if (!this.loaded.delete(key)) {
      throw new Error(`database ${key} is not loaded`);
    }
    return true;
  }
}

function text(row: Row, column: string): string {
  const value = row[column];
  if (typeof value !== 'string') throw new Error(`column ${column} holds ${String(value)}`);
  return value;
}

function optionalText(row: Row, column: string): string | undefined {
  return row[column] === null ? undefined : text(row, column);
}

function oneOf<T extends string>(value: string, allowed: readonly T[]): T {
  const found = allowed.find((a) => a === value);
  if (found === undefined) throw new Error(`${value} is none of ${allowed.join(', ')}`);
  return found;
}

const buckets: readonly UrgencyBucket[] = ['overdue', 'today', 'week', 'someday'];
const statuses: readonly MentionStatus[] = ['new', 'draft_ready', 'snoozed', 'done'];
const connectionStatuses: readonly ConnectionStatus[] = ['connected', 'disconnected', 'error'];

// Optional fields are absent when their column is NULL, as the store reads them.
function mentionOf(row: Row): Mention {
  const mention: Mention = {
    id: text(row, 'id'),
    connectorId: text(row, 'connector_id'),
    source: text(row, 'source'),
    author: text(row, 'author'),
    contextTitle: text(row, 'context_title'),
    snippet: text(row, 'snippet'),
    fullContext: text(row, 'full_context'),
    url: text(row, 'url'),
    urgencyBucket: oneOf(text(row, 'urgency_bucket'), buckets),
    status: oneOf(text(row, 'status'), statuses),
    createdAt: text(row, 'created_at'),
    updatedAt: text(row, 'updated_at'),
  };
  const dueDate = optionalText(row, 'due_date');
  const draftReply = optionalText(row, 'draft_reply');
  const threadId = optionalText(row, 'thread_id');
  const parentId = optionalText(row, 'parent_id');
  if (dueDate !== undefined) mention.dueDate = dueDate;
  if (draftReply !== undefined) mention.draftReply = draftReply;
  if (threadId !== undefined) mention.threadId = threadId;
  if (parentId !== undefined) mention.parentId = parentId;
  return mention;
}

// In the column order of the store's mention writes.
function mentionValues(m: Mention): SqlValue[] {
  return [
    m.id,
    m.connectorId,
    m.source,
    m.author,
    m.contextTitle,
    m.snippet,
    m.fullContext,
    m.url,
    m.dueDate ?? null,
    m.urgencyBucket,
    m.draftReply ?? null,
    m.threadId ?? null,
    m.parentId ?? null,
    m.status,
    m.createdAt,
    m.updatedAt,
  ];
}

function connectionOf(row: Row): Connection {
  return {
    connectorId: text(row, 'connector_id'),
    provider: text(row, 'provider'),
    connectedAs: text(row, 'connected_as'),
    status: oneOf(text(row, 'status'), connectionStatuses),
    connectedAt: text(row, 'connected_at'),
  };
}

// A Map over one table: every read queries it and every write runs a statement, so a test sees
// and changes exactly what the app reads.
class TableMap<V> implements Map<string, V> {
  readonly [Symbol.toStringTag] = 'TableMap';

  constructor(
    private readonly read: () => [string, V][],
    private readonly write: (key: string, value: V) => void,
    private readonly remove: (key: string) => boolean,
  ) {}

  private rows(): Map<string, V> {
    return new Map(this.read());
  }

  get size() {
    return this.rows().size;
  }
  get(key: string) {
    return this.rows().get(key);
  }
  has(key: string) {
    return this.rows().has(key);
  }
  set(key: string, value: V) {
    this.write(key, value);
    return this;
  }
  delete(key: string) {
    return this.remove(key);
  }
  clear() {
    for (const key of this.rows().keys()) this.remove(key);
  }
  forEach(each: (value: V, key: string, map: Map<string, V>) => void, thisArg?: unknown) {
    for (const [key, value] of this.rows()) each.call(thisArg, value, key, this);
  }
  entries() {
    return this.rows().entries();
  }
  keys() {
    return this.rows().keys();
  }
  values() {
    return this.rows().values();
  }
  [Symbol.iterator]() {
    return this.entries();
  }
}

export interface FakeStore {
  // The tables, read afresh on every access; the mentions keyed by id, as the primary key.
  mentions: Map<string, Mention>;
  readonly connections: Connection[];
  preferences: Map<string, string>;
  calls: Call[];
}

export interface FakeStoreOptions {
  // Rows written with the store's own statements before the test starts.
  mentions?: Mention[];
  connections?: Connection[];
  preferences?: Partial<Record<keyof Preferences, string>>;
  // Answers first; return undefined to let the store answer. A rejection stands for a failure.
  answer?: (name: string, args: AnyArgs) => unknown;
}

// One store at a time, as there is one bridge mock: a new one frees the last one's databases.
let previous: SqlHost | undefined;

// Needs `vi.mock('../bridge/invoke')` in the test file. Commands other than SQL answer as the
// desktop host does (permission granted, nothing in the credential store).
export function fakeStore(options: FakeStoreOptions = {}): FakeStore {
  previous?.closeAll();
  const sql = new SqlHost();
  previous = sql;
  const db = sql.store;
  const write = (query: string, values: SqlValue[]) => void execute(db, query, values);

  for (const c of options.connections ?? []) {
    write(statements.saveConnection, [
      c.connectorId,
      c.provider,
      c.connectedAs,
      c.status,
      c.connectedAt,
    ]);
  }
  for (const m of options.mentions ?? []) write(statements.saveMention, mentionValues(m));
  for (const [key, value] of Object.entries(options.preferences ?? {})) {
    if (value !== undefined) write(statements.savePreference, [key, value]);
  }

  const removed = (query: string, key: string) => execute(db, query, [key])[0] > 0;
  return {
    mentions: new TableMap<Mention>(
      () => select(db, statements.listMentions).map((row) => [text(row, 'id'), mentionOf(row)]),
      (id, mention) => {
        if (mention.id !== id) throw new Error(`mention ${mention.id} set under the key ${id}`);
        write(statements.saveMention, mentionValues(mention));
      },
      (id) => removed('DELETE FROM mentions WHERE id = ?', id),
    ),
    get connections() {
      return select(db, statements.listConnections).map(connectionOf);
    },
    preferences: new TableMap<string>(
      () =>
        select(db, statements.loadPreferences).map((row) => [text(row, 'key'), text(row, 'value')]),
      (key, value) => write(statements.savePreference, [key, value]),
      (key) => removed('DELETE FROM preferences WHERE key = ?', key),
    ),
    calls: fakeBridge((name, args) => {
      const answered = options.answer?.(name, args);
      if (answered !== undefined) return answered;
      if (name.startsWith('plugin:sql|')) return sql.command(name, args);
      if (name === 'plugin:notification|is_permission_granted') return true;
      if (name === 'plugin:notification|request_permission') return 'granted';
      return null;
    }),
  };
}
