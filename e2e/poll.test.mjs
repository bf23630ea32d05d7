// The background poll end to end in real-time mode: a new source's backlog is announced once as a
// summary, an item arriving at the sandbox once, one arriving in quiet hours once they end, and a
// dismissed mention does not come back.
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

test("a new source's backlog is announced once, an arrival once, what arrives in quiet hours once they end", async () => {
  await ok('connect', 'slack');
  const me = (await storedToken('slack')).userId;
  sql(
    `insert or replace into preferences (key, value) values ('digestCadence', 'realtime'), ('quietHoursEnabled', 'false')`,
  );
  const announced = (list) => list.map((n) => [n.summary, n.body]);

  // The workspace as it stands comes in through a Triage sync, which announces nothing itself;
  // the next poll announces it as one summary, and only once.
  await ok('syncAll');
  const backlog = Number(sql(`select count(*) from mentions where status = 'new'`));
  assert.ok(backlog > 1, `the workspace mentions the user: ${backlog}`);
  assert.deepEqual(announced(await notifiedDuring(() => ok('poll'))), [
    [`${backlog} new things need you`, "Open Pellora to see what's new."],
  ]);
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);

  const arrive = (text) =>
    sandbox.control('slack', 'POST', 'items', {
      channel: 'C05F8DZ1WQA',
      user: 'U04DNR7XK1P',
      text: `<@${me}> ${text}`,
    });
  const oneOf = (ts) => {
    const [title, author] = sql(
      `select context_title, author from mentions where id = 'slack-C05F8DZ1WQA-${ts}'`,
    ).split('|');
    return ['1 new thing needs you', `${title} \u00b7 ${author}`];
  };
  const first = await arrive('the launch checklist needs your sign-off');
  const id = `slack-C05F8DZ1WQA-${first.ts}`;
  const shown = await notifiedDuring(() => ok('poll'));
  assert.deepEqual(announced(shown), [oneOf(first.ts)]);
  // Nothing new: the next poll stays silent.
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);

  // Quiet hours around now hold a new arrival back, over more than one poll.
  const now = new Date();
  sql(`insert or replace into preferences (key, value) values ('quietHoursEnabled', 'true'),
       ('quietHoursStart', '${hhmm(new Date(now - 3600e3))}'), ('quietHoursEnd', '${hhmm(new Date(+now + 3600e3))}')`);
  const retro = await arrive('are we still on for the retro?');
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);

  // Once they end, it is announced, once.
  sql(`insert or replace into preferences (key, value) values ('quietHoursEnabled', 'false')`);
  assert.deepEqual(announced(await notifiedDuring(() => ok('poll'))), [oneOf(retro.ts)]);
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);

  // Dismissed, it stays dismissed through later polls and is never notified again.
  await ok('setStatus', id, 'done');
  assert.deepEqual(await notifiedDuring(() => ok('poll')), []);
  assert.equal(sql(`select status from mentions where id = '${id}'`), 'done');
});
