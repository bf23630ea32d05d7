// Types for the part of sql.js (SQLite compiled to WebAssembly) the test store uses; the package ships none.
declare module 'sql.js/dist/sql-wasm.js' {
  // What a column reads back as: integers and reals are numbers.
  export type SqlJsValue = number | string | Uint8Array | null;

  export interface Statement {
    // Resets the statement first; throws SQLite's error for a position past the last placeholder.
    bind(values: (string | null)[]): boolean;
    // True while there is a row; throws SQLite's error when the step fails.
    step(): boolean;
    get(): SqlJsValue[];
    getColumnNames(): string[];
    free(): boolean;
  }

  // Prepares one statement per call; a later call finalises the one before.
  export interface StatementIterator {
    next(): { done: true } | { done: false; value: Statement };
  }

  export interface Database {
    // Runs every statement of the text, as sqlite3_exec does.
    exec(sql: string): unknown;
    // Prepares the text's first statement; throws the string "Nothing to prepare" when it holds none.
    prepare(sql: string): Statement;
    iterateStatements(sql: string): StatementIterator;
    close(): void;
    // The whole file as bytes; a new Database(bytes) opens a copy.
    export(): Uint8Array;
  }

  export interface SqlJsStatic {
    Database: new (image?: Uint8Array) => Database;
  }

  export default function initSqlJs(config: { wasmBinary: Uint8Array }): Promise<SqlJsStatic>;
}
