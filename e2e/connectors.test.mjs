// Slack and Outlook end to end: the real app signs in through the session's browser against the
// sandbox services, keeps its tokens in the real keyring, syncs into the real file and replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { appWithSandbox, automation, automate, storedToken, waitFor } from './harness.mjs';

const browserLog = () => {
  const file = join(process.env.XDG_RUNTIME_DIR, 'test-browser.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};

let run;
let sandbox;
let sql;
before(async () => {
  run = await appWithSandbox();
  ({ sandbox, sql } = run);
});
after(() => run?.stop());

test('a wrong state or a Deny stores nothing', async () => {
  await sandbox.reset();
  // The consent page waits for a person; the redirect that arrives first carries a forged state.
  await sandbox.control('slack', 'POST', 'approve', { mode: 'page' });
  const before = browserLog().length;
  const pending = automation(run.session, 'connect', 'slack');
  await waitFor('the browser to open the consent page', () =>
    browserLog().slice(before).includes('/oauth/v2/authorize'),
  );
  await fetch('http://127.0.0.1:17652/callback?code=stolen&state=forged').catch(() => {});
  assert.deepEqual(await pending, { error: 'OAuth state mismatch — possible CSRF, aborting' });
  assert.equal(await storedToken('slack'), null);

  await sandbox.control('microsoft', 'POST', 'approve', { mode: 'deny' });
  assert.deepEqual(await automation(run.session, 'connect', 'outlook'), {
    error: 'Microsoft did not return an authorization code',
  });
  assert.equal(await storedToken('outlook'), null);
});

test('Slack and Outlook connect through the browser and keep their tokens in the keyring', async () => {
  await sandbox.reset();
  for (const service of ['slack', 'microsoft'])
    await sandbox.control(service, 'POST', 'approve', { mode: 'approve' });

  const slack = await automate(run.session, 'connect', 'slack');
  assert.equal(slack.connectorId, 'slack');
  const slackToken = await storedToken('slack');
  assert.match(slackToken.accessToken, /^xoxp-/);
  assert.match(slackToken.userId, /^U[A-Z0-9]+$/);
  assert.match(slackToken.teamId, /^T[A-Z0-9]+$/);
  // The authorise page was opened with the parameters in the connector's order.
  const opened = browserLog()
    .split('\n')
    .filter((l) => l.includes('/oauth/v2/authorize'))
    .at(-1);
  assert.deepEqual(
    [...new URL(opened).searchParams.keys()],
    ['client_id', 'user_scope', 'redirect_uri', 'code_challenge', 'code_challenge_method', 'state'],
  );
  // The code exchange was sent by the page itself, from its own origin.
  const exchange = (await sandbox.requests('slack')).find((r) =>
    r.path.startsWith('/api/oauth.v2.access'),
  );
  assert.equal(exchange.headers.origin, 'pellora://localhost');

  const outlook = await automate(run.session, 'connect', 'outlook');
  assert.deepEqual(outlook.connectorId, 'outlook');
  const outlookToken = await storedToken('outlook');
  assert.equal(outlook.connectedAs, outlookToken.accountEmail);
  assert.match(outlookToken.accountEmail, /@/);
  assert.ok(outlookToken.refreshToken);
  assert.ok(Date.parse(outlookToken.expiresAt) > Date.now() + 3000 * 1000);
});

test('a sync stores the fixtures, a reply lands in its thread, a dismissed mention stays dismissed', async () => {
  await automate(run.session, 'sync', 'slack');
  await automate(run.session, 'sync', 'outlook');
  const slackCount = Number(sql("select count(*) from mentions where connector_id = 'slack'"));
  const outlookCount = Number(sql("select count(*) from mentions where connector_id = 'outlook'"));
  // More than one page of Slack's search.
  assert.ok(slackCount > 100, `slack mentions: ${slackCount}`);
  // Every unread mail in the inbox, across Graph's pages.
  const inbox = await sandbox.control('microsoft', 'GET', 'items');
  assert.equal(outlookCount, inbox.messages.filter((m) => !m.isRead).length);
  // Names are resolved and mentions rewritten: no bare user mention survives (labelled ones stay).
  const snippets = sql("select snippet from mentions where connector_id = 'slack'");
  assert.doesNotMatch(snippets, /<@U[A-Z0-9]+>/);
  assert.match(snippets, /@you\b/);

  // A reply to a mention in a thread is posted into that thread.
  const [id, thread] = sql(
    "select id, thread_id from mentions where connector_id = 'slack' and thread_id is not null limit 1",
  ).split('|');
  await automate(run.session, 'reply', id, 'On it — will send the numbers today.');
  const post = (await sandbox.requests('slack'))
    .filter((r) => r.path.startsWith('/api/chat.postMessage'))
    .at(-1);
  assert.equal(JSON.parse(post.body).thread_ts, thread);
  assert.equal(JSON.parse(post.body).text, 'On it — will send the numbers today.');

  // A Graph id with "/", "+" and "=" travels as one percent-encoded path segment.
  const mail = sql(
    "select id from mentions where connector_id = 'outlook' and (id like '%/%' or id like '%+%') limit 1",
  );
  await automate(run.session, 'reply', mail, 'Thanks, Tuesday works.');
  const reply = (await sandbox.requests('microsoft'))
    .filter((r) => r.path.endsWith('/reply'))
    .at(-1);
  assert.equal(
    reply.target,
    `/v1.0/me/messages/${encodeURIComponent(mail.slice('outlook-'.length))}/reply`,
  );

  // Dismissed and snoozed mentions keep their status through the next sync; a new arrival is "new".
  await automate(run.session, 'setStatus', id, 'done');
  await automate(run.session, 'setStatus', mail, 'snoozed');
  const snoozedAt = sql(
    `select updated_at from mentions where id = '${mail.replaceAll("'", "''")}'`,
  );
  const token = await storedToken('slack');
  const arrived = await sandbox.control('slack', 'POST', 'items', {
    channel: 'C05B2N7LQ3H',
    user: 'U04DNR7XK1P',
    text: `<@${token.userId}> can you review the launch post?`,
  });
  await automate(run.session, 'sync', 'slack');
  await automate(run.session, 'sync', 'outlook');
  assert.equal(sql(`select status from mentions where id = '${id}'`), 'done');
  assert.equal(
    sql(
      `select status || ' ' || updated_at from mentions where id = '${mail.replaceAll("'", "''")}'`,
    ),
    `snoozed ${snoozedAt}`,
  );
  assert.equal(
    sql(`select status from mentions where id = 'slack-C05B2N7LQ3H-${arrived.ts}'`),
    'new',
  );
});
