// Start at login from Settings: the switch writes and removes the login entry, and the start that
// entry makes puts Pellora in the tray with no window until the tray's Show asks for it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  binary,
  clickTrayItem,
  launchApp,
  trayItemOf,
  trayMenu,
  waitFor,
  x11,
} from './harness.mjs';

test('the Settings switch writes the login entry and removes it again', async (t) => {
  const config = mkdtempSync(join(tmpdir(), 'pellora-autostart-'));
  t.after(() => rmSync(config, { recursive: true, force: true }));
  const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
  t.after(() => h.stop());
  const { session } = h;
  const entry = join(config, 'autostart', 'com.pellora.desktop.desktop');

  // A first start asks for the user's name before it shows the views.
  const name = await waitFor('the name prompt', () =>
    session.findElement(By.css('input[aria-label="Your name"]')),
  );
  await name.sendKeys('Maya');
  await session.findElement(By.css('button.name-prompt-button')).click();
  await waitFor('Settings', async () => {
    await session.findElement(By.xpath("//nav//button[normalize-space()='Settings']")).click();
    return true;
  });
  const toggle = () => session.findElement(By.css('[data-testid="start-at-login-switch"]'));
  const checked = async () => (await toggle()).getAttribute('aria-checked');
  await waitFor('the switch', async () => (await checked()) === 'false');
  assert.equal(existsSync(entry), false);

  await (await toggle()).click();
  await waitFor('the entry', () => existsSync(entry));
  const text = readFileSync(entry, 'utf8');
  assert.match(text, /^Exec=(.*) --hidden$/m);
  assert.equal(
    text.match(/^Exec=(.*) --hidden$/m)[1],
    binary.includes(' ') ? `"${binary}"` : binary,
  );
  assert.match(text, /^X-GNOME-Autostart-enabled=true$/m);
  await waitFor('the switch on', async () => (await checked()) === 'true');

  await (await toggle()).click();
  await waitFor('the entry gone', () => !existsSync(entry));
  await waitFor('the switch off', async () => (await checked()) === 'false');
});

test('a start with --hidden puts up the tray without a window; Show brings the window', async (t) => {
  const config = mkdtempSync(join(tmpdir(), 'pellora-autostart-'));
  t.after(() => rmSync(config, { recursive: true, force: true }));
  const proc = spawn(binary, ['--hidden'], {
    env: { ...process.env, XDG_CONFIG_HOME: config },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) =>
    proc.on('exit', (code, signal) => resolve({ code, signal })),
  );
  t.after(() => proc.exitCode === null && proc.signalCode === null && proc.kill());

  const item = await waitFor('the tray item', () => trayItemOf(proc.pid));
  const { menuPath, entries } = await waitFor('the tray menu', async () => {
    const m = await trayMenu(item);
    return m.entries.length >= 2 ? m : null;
  });
  assert.doesNotMatch(await x11('state'), /^viewable/, stderr);

  const show = entries.find((e) => e.label === 'Show Pellora');
  assert.ok(show, `a Show item in ${JSON.stringify(entries)}`);
  await clickTrayItem(item, menuPath, show.id);
  await waitFor('the window', async () => (await x11('state')).startsWith('viewable'), {
    timeout: 10000,
  });

  const quit = entries.find((e) => e.label === 'Quit');
  await clickTrayItem(item, menuPath, quit.id);
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr);
});
