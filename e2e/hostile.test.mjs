// Hostile calls from the real page: each refused with its reason, the host alive afterwards, the
// store still in WAL with foreign keys on, and nothing written outside the configuration folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { launchApp, waitFor } from './harness.mjs';

// Posts raw text to the bridge, as a page could without the shim, and reports the envelope.
const rawScript = `
  const [build, done] = [arguments[0], arguments[arguments.length - 1]];
  const text = build.prefix + '['.repeat(build.depth) + ']'.repeat(build.depth) + build.suffix;
  window.webkit.messageHandlers.pellora.postMessage(text).then(
    (reply) => done(JSON.parse(reply)), (e) => done({ ok: false, thrown: String(e) }));
`;
const callScript = `
  const [name, args, done] = arguments;
  window.__PELLORA__.invoke(name, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error: typeof error === 'string' ? error : 'not a string: ' + error }));
`;

test('hostile bridge and SQL calls are refused with their reason and leave the host and store intact', async (t) => {
  const root = mkdtempSync(join(tmpdir(), 'pellora-e2e-'));
  const config = join(root, 'config');
  const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
  t.after(() => h.stop());
  const { session } = h;
  await waitFor('the shell to load local data', async () => {
    const shell = await session.findElement(By.css('[data-testid="app-shell"]'));
    return (await shell.getAttribute('data-loading')) === 'false';
  });
  const call = (name, args = {}) => session.executeAsyncScript(callScript, name, args);
  const sql = (command, query, values = []) =>
    call(`plugin:sql|${command}`, { db: 'sqlite:pellora.db', query, values });

  // ~180 KB of arrays under args: the message that used to overflow the host's stack.
  assert.deepEqual(
    await session.executeAsyncScript(rawScript, {
      prefix: '{"cmd":"keychain_get","args":',
      depth: 90000,
      suffix: '}',
    }),
    { ok: false, error: 'bridge message nested deeper than 128 levels' },
  );

  const outside = join(root, 'outside.db');
  const notAttach =
    'attach and vacuum are not allowed: a statement may not open another database file';
  const notPragma =
    'this pragma is not allowed: connection settings belong to the app, and only pragmas that read the schema or the settings may run';
  const cases = [
    [() => call('x'.repeat(1 << 20)), /^Command x{256}… not found$/],
    [() => sql('select', "select fts3_tokenizer('simple')"), 'fts3_tokenizer is not allowed'],
    [
      () => sql('execute', "select fts3_tokenizer('evil', ?)", ['AAAAAAAA']),
      'fts3_tokenizer is not allowed',
    ],
    [() => sql('execute', `attach database '${outside}' as other`), notAttach],
    [() => sql('execute', `vacuum into '${outside}'`), notAttach],
    [() => sql('execute', 'pragma journal_mode = delete'), notPragma],
    [() => sql('execute', 'pragma query_only = 1'), notPragma],
    [() => sql('execute', 'pragma locking_mode = exclusive'), notPragma],
    [() => sql('execute', 'pragma foreign_keys = 0'), notPragma],
    [() => sql('execute', 'pragma synchronous = 0'), notPragma],
    [() => sql('execute', 'pragma writable_schema = 1'), notPragma],
  ];
  for (const [run, expected] of cases) {
    const outcome = await run();
    assert.equal(outcome.ok, false, JSON.stringify(outcome).slice(0, 200));
    if (expected instanceof RegExp) assert.match(outcome.error, expected);
    else assert.equal(outcome.error, expected);
  }

  // The host is alive and its connections keep the app's settings.
  assert.equal(h.app.exitCode, null);
  assert.deepEqual(await sql('select', 'pragma foreign_keys'), {
    ok: true,
    value: [{ foreign_keys: 1 }],
  });
  assert.deepEqual(await sql('execute', "insert into preferences values ('hostile-test', 'ok')"), {
    ok: true,
    value: [1, 1],
  });
  assert.deepEqual(await sql('execute', "insert into sync_cursors values ('nobody', null, 't')"), {
    ok: false,
    error: 'FOREIGN KEY constraint failed',
  });
  const file = join(config, 'com.pellora.desktop', 'pellora.db');
  assert.equal(
    execFileSync('sqlite3', [file, 'pragma journal_mode'], { encoding: 'utf8' }).trim(),
    'wal',
  );
  assert.equal(existsSync(outside), false);
  assert.deepEqual(readdirSync(root).sort(), ['config']);
});
