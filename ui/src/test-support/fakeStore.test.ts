// The test store answers the SQL commands in the host's shapes and refuses what the host refuses.
import { describe, expect, it, vi } from 'vitest';
import { invokeCommand } from '../bridge/invoke';
import statements from '../store/statements.json';
import { fakeStore } from './fakeStore';
import { mentionRecord } from './rows';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

const db = 'sqlite:pellora.db';
const execute = (query: string, values: (string | null)[] = []) =>
  invokeCommand('plugin:sql|execute', { db, query, values });
const select = (query: string, values: (string | null)[] = []) =>
  invokeCommand('plugin:sql|select', { db, query, values });
const connection = ['slack', 'slack', 'Ada', 'connected', '2024-05-01T09:00:00.000Z'];

describe('fakeStore', () => {
  it('answers execute with [rows affected, last insert id], 0 rows for a statement that changed none', async () => {
    fakeStore();
    expect(await execute(statements.saveConnection, connection)).toEqual([1, 1]);
    expect(await execute(statements.saveConnection, connection)).toEqual([1, 2]);
    expect(await execute('SELECT 1')).toEqual([0, 2]);
  });

  it("passes SQLite's own text on for a statement SQLite refuses", async () => {
    fakeStore({ mentions: [mentionRecord('m1')] });
    await expect(
      execute(statements.updateMentionStatus, ['gone', '2024-05-01T09:00:00.000Z', 'm1']),
    ).rejects.toBe("CHECK constraint failed: status in ('new', 'draft_ready', 'snoozed', 'done')");
  });

  it('answers select with rows keyed by column: numbers, null and texts', async () => {
    fakeStore();
    expect(await select("SELECT 7 AS i, 1.5 AS r, NULL AS n, 'é' AS t, ? AS v", ['x'])).toEqual([
      { i: 7, r: 1.5, n: null, t: 'é', v: 'x' },
    ]);
  });

  it.each([
    ['SELECT 1; SELECT 2', [], 'the query holds more than one SQL statement'],
    [' -- nothing', [], 'the query holds no SQL statement'],
    [statements.getConnection, [], 'the statement has 1 placeholders but 0 values were given'],
    ['SELECT ?', ['a', 'b'], 'the statement has 1 placeholders but 2 values were given'],
    ['BEGIN', [], 'each statement commits on its own: a transaction cannot stay open across calls'],
    ["SELECT x'00' AS b", [], 'column `b` holds a blob, which cannot be returned as JSON'],
    ['SELECT * FROM nowhere', [], 'no such table: nowhere'],
  ])('refuses %j with the plain text the host sends', async (query, values, error) => {
    fakeStore();
    await expect(select(query, values)).rejects.toBe(error);
  });

  it('knows loaded keys: another file loads empty, and a closed key is refused', async () => {
    fakeStore();
    const other = 'sqlite:other.db';
    expect(await invokeCommand('plugin:sql|load', { db: other })).toBe(other);
    await expect(
      invokeCommand('plugin:sql|select', {
        db: other,
        query: 'SELECT * FROM mentions',
        values: [],
      }),
    ).rejects.toBe('no such table: mentions');
    expect(await invokeCommand('plugin:sql|close', {})).toBe(true);
    await expect(select('SELECT 1')).rejects.toBe('database sqlite:pellora.db is not loaded');
    await expect(invokeCommand('plugin:sql|load', { db: 'mysql:x' })).rejects.toBe(
      'unsupported database scheme `mysql` in `mysql:x`: only sqlite is supported',
    );
  });

  it('shows the tables through its maps and seeds them with the store statements', async () => {
    const store = fakeStore({ preferences: { userName: 'Ada' } });
    store.mentions.set('m1', mentionRecord('m1', { threadId: 't1' }));
    store.preferences.set('digestCadence', 'realtime');
    expect(await select('SELECT id, thread_id, due_date FROM mentions')).toEqual([
      { id: 'm1', thread_id: 't1', due_date: null },
    ]);
    expect(store.mentions.get('m1')).toEqual(mentionRecord('m1', { threadId: 't1' }));
    expect([...store.preferences]).toEqual([
      ['userName', 'Ada'],
      ['digestCadence', 'realtime'],
    ]);
    // Seeds and the maps go around the bridge: only the test's own select is recorded.
    expect(store.calls).toHaveLength(1);
  });
});
