// Pellora in the tray with its window closed: the web engine's processes end after the grace
// period, the poll keeps running without them (arrivals notified once, snoozed mentions woken), a
// notification click brings the window back on the mention, and Quit ends every process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  alive,
  appWithSandbox,
  automate,
  clickTrayItem,
  descendants,
  engineProcesses,
  invokeNotification,
  paintObserver,
  recordedNotifications,
  sleep,
  spawnApp,
  storedToken,
  trayItemOf,
  trayMenu,
  waitFor,
  x11,
} from './harness.mjs';

// Short enough that a test sees several polls, long enough that a poll is not always in flight.
const POLL_MS = 2000;
const GRACE_MS = 1000;
const CHANNEL = 'C05F8DZ1WQA';

let run;
let observer;
let app;
let me;
before(async () => {
  // Signed in to Slack through the window, as a user would; the token stays in the session's
  // keyring and the store in the run's folder, where the app started below finds them.
  run = await appWithSandbox(['--approve']);
  const ok = (op, ...args) => automate(run.session, op, ...args);
  await ok('connect', 'slack');
  me = (await storedToken('slack')).userId;
  run.sql(
    `insert or replace into preferences (key, value) values ('userName', 'Maya'),
     ('digestCadence', 'realtime'), ('quietHoursEnabled', 'false')`,
  );
  // The workspace's backlog is stored and announced now, then dealt with, so Triage lists only
  // what arrives from here on (its first frame draws a screenful, not the whole workspace).
  await ok('syncAll');
  await ok('poll');
  run.sql(`update mentions set status = 'done'`);
  await run.h.stop();

  observer = await paintObserver();
  app = spawnApp([], {
    XDG_CONFIG_HOME: run.config,
    PELLORA_PAINT_OBSERVER: observer.url,
    PELLORA_RELEASE_GRACE_MS: String(GRACE_MS),
    PELLORA_POLL_INTERVAL_MS: String(POLL_MS),
  });
});
after(async () => {
  await app?.stop();
  await observer?.close();
  await run?.stop();
});

const pid = () => app.proc.pid;
const why = () => `app's stderr:\n${app.stderr().slice(-4000)}`;
const engines = () => engineProcesses(pid()).map((p) => p.name);
const windowState = async () => (await x11('state')).split(' ')[0];
// Syncs the app has started against Slack so far: each begins with the first search page.
const syncs = async () =>
  (await run.sandbox.requests('slack')).filter(
    (r) => r.path === '/api/search.messages' && /[?&]page=1(&|$)/.test(r.target),
  ).length;
async function closeWindow() {
  assert.equal(await x11('close'), 'sent');
  await waitFor('the window to hide', async () => (await windowState()) === 'unmapped');
}
async function tray() {
  const item = await waitFor('the tray item', () => trayItemOf(pid()));
  const { menuPath, entries } = await trayMenu(item);
  const click = async (label) => {
    const entry = entries.find((e) => e.label === label);
    assert.ok(entry, `${label} in ${JSON.stringify(entries)}`);
    await clickTrayItem(item, menuPath, entry.id);
  };
  return { item, click };
}

test('closed, the window lets its web engine go after the grace period; the app stays in the tray', async () => {
  await waitFor('the window', async () => (await windowState()) === 'viewable');
  await observer.next(0);
  await waitFor('the web and network processes', () => engines().length >= 2, {
    timeout: 30000,
  });

  await closeWindow();
  await waitFor('the web and network processes to end', () => engines().length === 0, {
    timeout: 60000,
  }).catch((e) => assert.fail(`${e.message}; still running: ${engines()} ${why()}`));
  assert.equal(app.proc.exitCode, null, why());
  assert.ok(await trayItemOf(pid()), 'the tray item is still registered');
});

let arrivalId;
let notification;
test('with the window released, an arrival is notified once at the next poll and not again', async () => {
  const seen = recordedNotifications().length;
  const { ts } = await run.sandbox.control('slack', 'POST', 'items', {
    channel: CHANNEL,
    user: 'U04DNR7XK1P',
    text: `<@${me}> the launch checklist needs your sign-off`,
  });
  arrivalId = `slack-${CHANNEL}-${ts}`;
  const ours = () =>
    recordedNotifications()
      .slice(seen)
      .filter((n) => n.app_name === 'Pellora');
  [notification] = await waitFor('the arrival notified', () => ours().length > 0 && ours(), {
    timeout: 60000,
  }).catch((e) => assert.fail(`${e.message}; ${why()}`));
  assert.deepEqual(engines(), [], 'notified with no web engine running');
  const [title, author] = run
    .sql(`select context_title, author from mentions where id = '${arrivalId}'`)
    .split('|');
  assert.equal(notification.summary, '1 new thing needs you');
  assert.equal(notification.body, `${title} \u00b7 ${author}`);

  // Polls run one after another: once the third from here has begun, two have run to the end.
  const from = await syncs();
  await waitFor('two more polls', async () => (await syncs()) >= from + 3, { timeout: 60000 });
  // A notification is handed over without waiting for it to be shown.
  await sleep(1000);
  assert.deepEqual(
    ours().map((n) => [n.summary, n.body]),
    [[notification.summary, notification.body]],
  );
});

test('a click on that notification shows the window with the mention in Triage', async (t) => {
  assert.ok(notification, 'the previous test saw a notification');
  const seen = observer.pings.length;
  const clicked = performance.now();
  await invokeNotification(notification.id);
  const ping = await observer.next(seen).catch((e) => assert.fail(`${e.message}; ${why()}`));
  t.diagnostic(`notification click to Triage painted: ${(ping.at - clicked).toFixed(0)} ms`);
  await waitFor('the window', async () => (await windowState()) === 'viewable');
  assert.ok(
    ping.body.mentions?.includes(arrivalId),
    `${arrivalId} among the painted cards ${JSON.stringify(ping.body.mentions)}`,
  );
});

test('with the window released, the poll wakes a snoozed mention whose morning has come', async () => {
  await closeWindow();
  await waitFor('the web engine to end', () => engines().length === 0, { timeout: 60000 });
  const id = run.sql(`select id from mentions where id != '${arrivalId}' limit 1`);
  // Snoozed two days ago: a 09:00 has come since, whatever the time of day now.
  const snoozedAt = new Date(Date.now() - 2 * 86400e3).toISOString();
  run.sql(`update mentions set status = 'snoozed', updated_at = '${snoozedAt}' where id = '${id}'`);
  await waitFor(
    'the mention woken',
    () => run.sql(`select status from mentions where id = '${id}'`) === 'new',
    { timeout: 60000 },
  ).catch((e) => assert.fail(`${e.message}; ${why()}`));
  assert.deepEqual(engines(), [], 'woken with no web engine running');
});

test('Quit from the tray ends the app and every process it started', async () => {
  const { click } = await tray();
  const seen = observer.pings.length;
  await click('Show Pellora');
  await waitFor('the window', async () => (await windowState()) === 'viewable');
  await observer.next(seen);
  await waitFor('the web and network processes', () => engines().length >= 2, {
    timeout: 30000,
  });
  const started = descendants(pid());

  await click('Quit');
  assert.deepEqual(await app.exited, { code: 0, signal: null }, why());
  await waitFor('every child to end', () => started.every((p) => !alive(p.pid)), {
    timeout: 15000,
  }).catch((e) =>
    assert.fail(`${e.message}: ${JSON.stringify(started.filter((p) => alive(p.pid)))}`),
  );
});
