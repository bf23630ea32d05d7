// Start at login from Settings: the switch writes and removes a login entry the desktop accepts, and
// the start that entry makes puts Pellora in the tray with no window and no web engine until the
// tray's Show asks for it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  binary,
  clickTrayItem,
  engineProcesses,
  launchApp,
  paintObserver,
  sleep,
  spawnApp,
  trayItemOf,
  trayMenu,
  waitFor,
  x11,
} from './harness.mjs';

// The user's folder: the first test gives the store a name and writes the entry, the start that
// follows runs on both.
const config = mkdtempSync(join(tmpdir(), 'pellora-autostart-'));
after(() => rmSync(config, { recursive: true, force: true }));
let written;

// The Exec line's program and arguments, unquoted as the desktop entry format says (a quoted
// argument keeps its spaces; inside quotes a backslash escapes the next character).
function execArgs(exec) {
  const args = [];
  for (const m of exec.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)) {
    args.push(m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : m[2]);
  }
  return args;
}

test('the Settings switch writes the login entry and removes it again', async (t) => {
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
  // The desktop reads it only if it is a valid entry; the validator prints what it finds wrong.
  const validated = await promisify(execFile)('desktop-file-validate', [entry]).catch((e) => e);
  assert.equal(validated.code ?? 0, 0, `${validated.stdout}${validated.stderr}`);
  written = text;
  await waitFor('the switch on', async () => (await checked()) === 'true');

  await (await toggle()).click();
  await waitFor('the entry gone', () => !existsSync(entry));
  await waitFor('the switch off', async () => (await checked()) === 'false');
});

test("the login entry's command puts up the tray without a window or a web engine; Show brings the window", async (t) => {
  assert.ok(written, 'the switch wrote an entry in the test before');
  const [program, ...args] = execArgs(written.match(/^Exec=(.*)$/m)[1]);
  assert.deepEqual(args, ['--hidden']);
  const observer = await paintObserver();
  t.after(() => observer.close());
  const app = spawnApp(
    args,
    { XDG_CONFIG_HOME: config, PELLORA_PAINT_OBSERVER: observer.url },
    program,
  );
  t.after(() => app.stop());
  const { proc, exited, stderr } = app;

  const item = await waitFor('the tray item', () => trayItemOf(proc.pid));
  const { menuPath, entries } = await waitFor('the tray menu', async () => {
    const m = await trayMenu(item);
    return m.entries.length >= 2 ? m : null;
  });
  // Settled: the start-up work of a hidden start has had its time, and still no web engine.
  await sleep(3000);
  assert.doesNotMatch(await x11('state'), /^viewable/, stderr());
  assert.deepEqual(engineProcesses(proc.pid), [], stderr());

  const show = entries.find((e) => e.label === 'Show Pellora');
  assert.ok(show, `a Show item in ${JSON.stringify(entries)}`);
  await clickTrayItem(item, menuPath, show.id);
  await waitFor('the window', async () => (await x11('state')).startsWith('viewable'), {
    timeout: 10000,
  });
  await waitFor('the web process', () =>
    engineProcesses(proc.pid).some((p) => p.name.startsWith('WebKitWebProc')),
  );
  // The page comes with it: Triage painted (the user's name is in the store since the first test).
  await observer.next(0).catch((e) => assert.fail(`${e.message}: the window shows no page`));

  const quit = entries.find((e) => e.label === 'Quit');
  await clickTrayItem(item, menuPath, quit.id);
  assert.deepEqual(await exited, { code: 0, signal: null }, stderr());
});
