// The local store from the real page: created and migrated on first use, and a damaged file
// reported without being touched while the app keeps running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { launchApp, waitFor } from './harness.mjs';

const shellLoaded = (session) =>
  waitFor('the shell to load local data', async () => {
    const shell = await session.findElement(By.css('[data-testid="app-shell"]'));
    return (await shell.getAttribute('data-loading')) === 'false' ? shell : null;
  });

test('the first start creates and migrates the database', async (t) => {
  const config = mkdtempSync(join(tmpdir(), 'pellora-e2e-'));
  const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
  t.after(() => h.stop());
  const shell = await shellLoaded(h.session);
  // A fresh store has no name stored: the first run asks for one.
  assert.match(await shell.getText(), /Welcome to Pellora/);

  const file = join(config, 'com.pellora.desktop', 'pellora.db');
  assert.ok(existsSync(file));
  const sql = (q) =>
    execFileSync('sqlite3', ['-cmd', '.timeout 10000', file, q], { encoding: 'utf8' }).trim();
  assert.equal(
    sql('select version, description, success from _pellora_migrations order by version'),
    '1|create_core_tables|1\n2|add_preferences_table|1\n3|slack_ids_by_channel|1\n4|mentions_first_stored|1\n5|sync_health|1',
  );
  assert.equal(
    sql(
      "select name from sqlite_master where type = 'table' and name not like '\\_%' escape '\\' order by name",
    ),
    'connections\nmentions\npreferences\nsync_cursors\nsync_health',
  );
  assert.equal(sql('pragma journal_mode'), 'wal');
});

test('a file that is not a database is reported, left as it was, and the app keeps running', async (t) => {
  const config = mkdtempSync(join(tmpdir(), 'pellora-e2e-'));
  const folder = join(config, 'com.pellora.desktop');
  mkdirSync(folder);
  const file = join(folder, 'pellora.db');
  const junk = 'these are my notes, not a database\n'.repeat(200);
  writeFileSync(file, junk);

  const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
  t.after(() => h.stop());
  const shell = await shellLoaded(h.session);
  // Preferences that cannot be read stay at their defaults, so the name prompt shows.
  assert.match(await shell.getText(), /Welcome to Pellora/);
  const outcome = await h.session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__PELLORA__.invoke('plugin:sql|load', { db: 'sqlite:pellora.db' }).then(
      (v) => done({ ok: true, v }), (e) => done({ ok: false, type: typeof e, e }));
  `);
  assert.equal(outcome.ok, false);
  assert.equal(outcome.type, 'string');
  assert.match(outcome.e, /not a SQLite database/);
  assert.equal(readFileSync(file, 'utf8'), junk);
  assert.equal(h.app.exitCode, null);
});
