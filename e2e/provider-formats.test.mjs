// The connectors against the providers' own answers, through the real app and the sandbox: Slack's
// whole search across its pages with threads read from permalinks, an item the service sends
// without what the store needs, and a service that asks the app to wait.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appWithSandbox, automate, automation, storedToken } from './harness.mjs';

let run;
let sandbox;
let sql;
before(async () => {
  run = await appWithSandbox(['--approve']);
  ({ sandbox, sql } = run);
  for (const id of ['slack', 'outlook']) await automate(run.session, 'connect', id);
});
after(() => run?.stop());

const requestsTo = async (service, path) =>
  (await sandbox.requests(service)).filter((r) => r.path === path);

test('every Slack mention arrives across pages, and a reply to a threaded one lands in its parent thread', async () => {
  await automate(run.session, 'sync', 'slack');
  const { userId } = await storedToken('slack');
  const { messages } = await sandbox.control('slack', 'GET', 'items');
  // A mention may sit in the text, an attachment or a block (a bot's or an app's post).
  const mentioning = messages.filter((m) =>
    JSON.stringify([m.text, m.attachments ?? [], m.blocks ?? []]).includes(userId),
  );
  assert.ok(mentioning.length > 100, `${mentioning.length} mentions: more than one page`);
  assert.equal(
    Number(sql("select count(*) from mentions where connector_id = 'slack'")),
    mentioning.length,
  );
  // Two channels hold a message with the same ts: both are kept.
  const byTs = new Map();
  for (const m of mentioning) byTs.set(m.ts, (byTs.get(m.ts) ?? 0) + 1);
  const shared = [...byTs].find(([, n]) => n > 1)?.[0];
  assert.ok(shared, 'the fixture has two channels with one ts');
  assert.equal(sql(`select count(*) from mentions where id like 'slack-%-${shared}'`), '2');

  // A threaded match names its parent only in its permalink's query.
  const threaded = mentioning.find((m) => new URL(m.permalink).searchParams.has('thread_ts'));
  assert.ok(threaded && !('thread_ts' in threaded));
  const parent = new URL(threaded.permalink).searchParams.get('thread_ts');
  const id = `slack-${threaded.channel.id}-${threaded.ts}`;
  assert.equal(sql(`select thread_id from mentions where id = '${id}'`), parent);
  await automate(run.session, 'reply', id, 'Replying in the thread.');
  const post = (await requestsTo('slack', '/api/chat.postMessage')).at(-1);
  const sent = JSON.parse(post.body);
  assert.deepEqual([sent.channel, sent.thread_ts], [threaded.channel.id, parent]);
});

test('a mail without a receive time is skipped and the mails around it are stored', async () => {
  await automate(run.session, 'sync', 'outlook');
  const [list] = (await sandbox.requests('microsoft')).filter(
    (r) => r.method === 'GET' && r.path.endsWith('/mailFolders/inbox/messages'),
  );
  const page = await (
    await fetch(`http://127.0.0.1:17702${list.target}`, {
      headers: { authorization: list.headers.authorization },
    })
  ).json();
  const [first, second, third] = page.value;
  const { receivedDateTime: _, ...timeless } = second;
  const body = { ...page, value: [first, timeless, third] };
  delete body['@odata.nextLink'];
  sql("delete from mentions where connector_id = 'outlook'");
  await sandbox.control('microsoft', 'POST', 'faults', {
    path: list.path,
    status: 200,
    body: JSON.stringify(body),
    once: true,
  });
  await automate(run.session, 'sync', 'outlook');
  assert.equal(
    sql(
      "select group_concat(id, ' ') from (select id from mentions where connector_id = 'outlook' order by created_at desc)",
    ),
    `outlook-${first.id} outlook-${third.id}`,
  );
});

test('a 429 with Retry-After: 120 is not called again before then', async () => {
  const path = '/api/search.messages';
  await sandbox.control('slack', 'POST', 'faults', {
    path,
    status: 429,
    headers: { 'Retry-After': '120' },
    body: JSON.stringify({ ok: false, error: 'ratelimited' }),
    once: true,
  });
  const before = (await requestsTo('slack', path)).length;
  const first = await automation(run.session, 'sync', 'slack');
  assert.match(first.error, /Slack asked for fewer requests; Pellora tries again after/);
  assert.equal((await requestsTo('slack', path)).length, before + 1);
  // The fault is gone, but the app waits as it was told: neither a sync nor a poll calls.
  const again = await automation(run.session, 'sync', 'slack');
  assert.match(again.error, /asked for fewer requests/);
  await automate(run.session, 'poll');
  assert.equal((await requestsTo('slack', path)).length, before + 1);
});
