// Notifications from the page: what the desktop's server receives, and a click on one bringing the
// hidden window back on Triage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  inPage,
  invokeNotification,
  launchApp,
  recordedNotifications,
  waitFor,
  x11,
} from './harness.mjs';

test('notify reaches the server under the app, and a click shows the window and asks for Triage', async (t) => {
  const h = await launchApp();
  t.after(() => h.stop());
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');

  const invoke = (name, args) =>
    inPage(session, 'return window.__PELLORA__.invoke(args[0], args[1]);', name, args);
  assert.deepEqual(await invoke('plugin:notification|is_permission_granted', {}), { value: true });
  assert.deepEqual(await invoke('plugin:notification|request_permission', {}), {
    value: 'granted',
  });

  // A tray app is mostly hidden when its notifications arrive.
  assert.equal(await x11('close'), 'sent');
  await waitFor('the window to hide', async () => (await x11('state')).startsWith('unmapped'));
  await session.executeScript(
    `window.__navigations = [];
     window.addEventListener('pellora:navigate', (e) => window.__navigations.push(e.detail));`,
  );

  const title = `1 new thing needs you (${process.pid})`;
  const body = '#design · Ana';
  assert.deepEqual(await invoke('plugin:notification|notify', { options: { title, body } }), {
    value: null,
  });
  const shown = await waitFor('the notification at the server', () =>
    recordedNotifications().find((n) => n.summary === title),
  );
  assert.equal(shown.body, body);
  assert.equal(shown.app_name, 'Pellora');
  assert.equal(shown.app_icon, 'com.pellora.desktop');
  assert.equal(shown.hints['desktop-entry'], 'com.pellora.desktop');
  assert.equal(shown.actions[0], 'default');
  assert.equal(recordedNotifications().filter((n) => n.summary === title).length, 1);

  await invokeNotification(shown.id);
  await waitFor('the window to come back', async () => (await x11('state')).startsWith('viewable'));
  const navigations = await waitFor('the navigate event', async () => {
    const seen = await session.executeScript('return window.__navigations');
    return seen.length ? seen : null;
  });
  assert.deepEqual(navigations, ['triage']);
  assert.equal(h.app.exitCode, null);
});
