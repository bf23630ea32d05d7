// The real app under automation: the window, its document, the tray menu and the window lifecycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import {
  clickTrayItem,
  itemTitle,
  launchApp,
  trayItemOf,
  trayMenu,
  waitFor,
  x11,
} from './harness.mjs';

test('window, tray menu, close-to-hide, show and quit', async (t) => {
  const h = await launchApp();
  t.after(() => h.stop());
  const { session } = h;

  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  const root = await session.findElement(By.id('root'));
  assert.match(await root.getText(), /Pellora/);
  assert.equal(await session.executeScript('return typeof window.__PELLORA__?.invoke'), 'function');
  assert.match(await x11('state'), /^viewable 1280x800$/);
  // Docks group a window with its launcher when the window's class (instance and class) is the
  // desktop entry's StartupWMClass.
  const entry = readFileSync(
    new URL('../packaging/com.pellora.desktop.desktop', import.meta.url),
    'utf8',
  );
  const wmClass = entry.match(/^StartupWMClass=(.+)$/m)?.[1];
  assert.equal(await x11('class'), `${wmClass} ${wmClass}`);

  const item = await waitFor('the tray item', () => trayItemOf(h.app.pid));
  assert.match(await itemTitle(item), /'Pellora'/);
  const { menuPath, entries } = await waitFor('the tray menu', async () => {
    const m = await trayMenu(item);
    return m.entries.length >= 2 ? m : null;
  });
  assert.deepEqual(
    entries.map((e) => e.label),
    ['Show Pellora', 'Quit'],
  );

  // State the document holds must survive hiding and showing: the same document comes back.
  await session.executeScript('window.__e2eMarker = 42;');
  assert.equal(await x11('close'), 'sent');
  await waitFor('the window to hide', async () => (await x11('state')).startsWith('unmapped'));
  assert.equal(h.app.exitCode, null, 'closing the window must not end the process');
  assert.equal(await session.executeScript('return window.__e2eMarker'), 42);

  await clickTrayItem(item, menuPath, entries[0].id);
  await waitFor('the window to come back', async () => (await x11('state')).startsWith('viewable'));
  assert.equal(await session.executeScript('return window.__e2eMarker'), 42);

  await clickTrayItem(item, menuPath, entries[1].id);
  const { code, signal } = await h.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  // The icon file written for the tray host goes with the process.
  assert.equal(existsSync(join(process.env.XDG_RUNTIME_DIR, `pellora-${h.app.pid}`)), false);
});
