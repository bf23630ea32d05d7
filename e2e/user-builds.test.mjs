// The builds a user runs, started as a user starts them: `make install`'s release build from a
// DESTDIR and `make run`'s build, each showing its window and ending through the tray's Quit; and a
// second start that only brings the running window forward.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { clickTrayItem, trayItemOf, trayItems, trayMenu, waitFor, x11 } from './harness.mjs';

const root = fileURLToPath(new URL('..', import.meta.url));
const releaseBuild = process.env.PELLORA_RELEASE_BUILD ?? join(root, 'build/release');
const appBuild = process.env.PELLORA_APP_BUILD ?? join(root, 'build/app');

function start(binary, config) {
  const proc = spawn(binary, [], {
    env: { ...process.env, XDG_CONFIG_HOME: config },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) =>
    proc.on('exit', (code, signal) => resolve({ code, signal })),
  );
  return { proc, exited, stderr: () => stderr };
}

const viewable = async () => (await x11('state')).startsWith('viewable');

async function quitFromTray(app) {
  const item = await waitFor('the tray item', () => trayItemOf(app.proc.pid));
  const { menuPath, entries } = await waitFor('the tray menu', async () => {
    const m = await trayMenu(item);
    return m.entries.length >= 2 ? m : null;
  });
  const quit = entries.find((e) => e.label === 'Quit');
  assert.ok(quit, `a Quit item in ${JSON.stringify(entries)}`);
  await clickTrayItem(item, menuPath, quit.id);
  return app.exited;
}

for (const flavour of ['make install (release)', 'make run']) {
  test(`${flavour}: the window shows and the tray's Quit ends it`, async (t) => {
    const work = mkdtempSync(join(tmpdir(), 'pellora-user-build-'));
    t.after(() => rmSync(work, { recursive: true, force: true }));
    let binary = join(appBuild, 'pellora');
    if (flavour.startsWith('make install')) {
      execFileSync('cmake', ['--install', releaseBuild, '--prefix', '/usr'], {
        env: { ...process.env, DESTDIR: join(work, 'dest') },
        stdio: 'ignore',
      });
      binary = join(work, 'dest/usr/bin/pellora');
    }
    assert.ok(existsSync(binary), `${binary} was built`);
    const app = start(binary, join(work, 'config'));
    t.after(() => app.proc.exitCode === null && app.proc.signalCode === null && app.proc.kill());

    await waitFor('the window', viewable, { timeout: 10000 });
    const { code, signal } = await quitFromTray(app);
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.stderr());
  });
}

test('a second start brings the running window forward and ends; the first keeps the tray', async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'pellora-user-build-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const binary = join(appBuild, 'pellora');
  const first = start(binary, join(work, 'config'));
  t.after(
    () => first.proc.exitCode === null && first.proc.signalCode === null && first.proc.kill(),
  );
  await waitFor('the window', viewable, { timeout: 10000 });
  await waitFor('the tray item', () => trayItemOf(first.proc.pid));
  assert.equal(await x11('close'), 'sent');
  await waitFor('the window to hide', async () => (await x11('state')).startsWith('unmapped'));

  const second = start(binary, join(work, 'config'));
  const ended = await second.exited;
  assert.deepEqual(ended, { code: 0, signal: null }, second.stderr());
  assert.match(second.stderr(), /already running/);
  await waitFor('the first window to come back', viewable, { timeout: 5000 });
  assert.equal(first.proc.exitCode, null, 'the first start runs on');
  const items = await trayItems();
  assert.equal(items.length, 1, `one tray icon: ${items}`);

  const { code } = await quitFromTray(first);
  assert.equal(code, 0);
});
