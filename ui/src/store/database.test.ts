// The database handle's commands and the shared handle that loads once, success or failure.
import { describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../test-support/fakeBridge';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The shared handle lives in module state, so each test gets a freshly loaded module.
async function freshModules() {
  vi.resetModules();
  const invoke = await import('../bridge/invoke');
  vi.mocked(invoke.invokeCommand).mockReset();
  return import('./database');
}

describe('Database', () => {
  it('sends each command with the loaded key and shapes the answers', async () => {
    const { Database } = await freshModules();
    const calls = fakeBridge((name) => {
      if (name === 'plugin:sql|load') return 'sqlite:pellora.db';
      if (name === 'plugin:sql|execute') return [3, 7];
      if (name === 'plugin:sql|select') return [{ key: 'a', value: 'b' }];
      return true;
    });

    const db = await Database.load('sqlite:pellora.db');
    expect(db.path).toBe('sqlite:pellora.db');
    expect(await db.execute('DELETE FROM x WHERE y = ?', ['z'])).toEqual({
      rowsAffected: 3,
      lastInsertId: 7,
    });
    await db.execute('DELETE FROM x');
    expect(await db.select('SELECT key, value FROM preferences')).toEqual([
      { key: 'a', value: 'b' },
    ]);
    expect(Database.get('sqlite:other.db').path).toBe('sqlite:other.db');
    expect(await db.close('sqlite:other.db')).toBe(true);

    expect(calls).toEqual([
      { name: 'plugin:sql|load', args: { db: 'sqlite:pellora.db' } },
      {
        name: 'plugin:sql|execute',
        args: { db: 'sqlite:pellora.db', query: 'DELETE FROM x WHERE y = ?', values: ['z'] },
      },
      {
        name: 'plugin:sql|execute',
        args: { db: 'sqlite:pellora.db', query: 'DELETE FROM x', values: [] },
      },
      {
        name: 'plugin:sql|select',
        args: { db: 'sqlite:pellora.db', query: 'SELECT key, value FROM preferences', values: [] },
      },
      { name: 'plugin:sql|close', args: { db: 'sqlite:other.db' } },
    ]);
  });

  it('passes a failed command on with its text unchanged', async () => {
    const { Database } = await freshModules();
    fakeBridge(() => Promise.reject('CHECK constraint failed: status in (...)'));
    await expect(Database.get('sqlite:pellora.db').execute('UPDATE x')).rejects.toBe(
      'CHECK constraint failed: status in (...)',
    );
  });
});

describe('getDatabase', () => {
  it('loads the store once and hands every caller the same handle', async () => {
    const { getDatabase } = await freshModules();
    const calls = fakeBridge(() => 'sqlite:pellora.db');
    const [first, second] = await Promise.all([getDatabase(), getDatabase()]);
    const third = await getDatabase();
    expect(first.path).toBe('sqlite:pellora.db');
    expect(second).toBe(first);
    expect(third).toBe(first);
    expect(calls).toEqual([{ name: 'plugin:sql|load', args: { db: 'sqlite:pellora.db' } }]);
  });

  it('remembers a failed load and does not try again', async () => {
    const { getDatabase } = await freshModules();
    const reason = 'database file /home/u/.config/com.pellora.desktop/pellora.db is read-only';
    const calls = fakeBridge(() => Promise.reject(reason));
    await expect(getDatabase()).rejects.toBe(reason);
    await expect(getDatabase()).rejects.toBe(reason);
    expect(calls).toHaveLength(1);
  });
});
