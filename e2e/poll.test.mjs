// The background poll end to end: an item arriving at the sandbox is notified once in real-time
// mode, never in quiet hours, and a dismissed mention does not come back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appWithSandbox, automate, recordedNotifications, storedToken } from './harness.mjs';

let run;
let sandbox;
let sql;
before(async () => {
  run = await appWithSandbox(['--approve']);
  ({ sandbox, sql } = run);
});
after(() => run?.stop());
const ok = (op, ...args) => automate(run.session, op, ...args);
// Notifications the session's server received from this app during `during`.
async function notifiedDuring(during) {
  const before = recordedNotifications().length;
  await during();
  // The page hands the notification over without waiting for it to be shown.
  await new Promise((r) => setTimeout(r, 1000));
  return recordedNotifications()
    .slice(before)
    .filter((n) => n.app_name === 'Pellora');
}
const hhmm = (d) =>
  `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;

test('an arrival is notified once in real time, not in quiet hours, and a dismissed mention stays away', async () => {
  await ok('connect', 'slack');
  const me = (await storedToken('slack')).userId;
  // The first poll takes in the workspace as it stands.
  await ok('poll');
  sql(
    `insert or replace into preferences (key, value) values ('digestCadence', 'realtime'), ('quietHoursEnabled', 'false')`,
  );

  const arrive = (text) =>
    sandbox.control('slack', 'POST', 'items', {
      channel: 'C05F8DZ1WQA',
      user: 'U04DNR7XK1P',
      text: `<@${me}> ${text}`,
    });
  const first = await arrive('the launch checklist needs your sign-off');
  const id = `slack-C05F8DZ1WQA-${first.ts}`;
  const shown = await notifiedDuring(() => ok('poll'));
  const [title, author] = sql(
    `select context_title, author from mentions where id = '${id}'`,
  ).split('|');
  assert.deepEqual(
    shown.map((n) => [n.summary, n.body]),
    [['1 new thing needs you', `${title} \u00b7 ${author}`]],
  );
  // Nothing new: the next poll stays silent.
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);

  // Quiet hours around now hold a new arrival back.
  const now = new Date();
  sql(`insert or replace into preferences (key, value) values ('quietHoursEnabled', 'true'),
       ('quietHoursStart', '${hhmm(new Date(now - 3600e3))}'), ('quietHoursEnd', '${hhmm(new Date(+now + 3600e3))}')`);
  await arrive('are we still on for the retro?');
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);

  // Dismissed, it stays dismissed through later polls and is never notified again.
  sql(`insert or replace into preferences (key, value) values ('quietHoursEnabled', 'false')`);
  await ok('setStatus', id, 'done');
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);
  assert.equal(sql(`select status from mentions where id = '${id}'`), 'done');
});
