// Jira & Confluence end to end: the real app signs in through the session's browser, with the code
// exchanged by the real token-exchange service against the sandbox; items land in their urgency
// buckets and replies land as comments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { appWithSandbox, automate, storedToken } from './harness.mjs';

let run;
let sandbox;
let sql;
before(async () => {
  run = await appWithSandbox(['--approve']);
  ({ sandbox, sql } = run);
});
after(() => run?.stop());

test('Jira & Confluence connects through the token-exchange service and keeps its tokens in the keyring', async () => {
  const result = await automate(run.session, 'connect', 'jira');
  assert.equal(result.connectorId, 'jira');
  const token = await storedToken('jira');
  assert.equal(result.connectedAs, token.siteName);
  assert.ok(token.accessToken && token.refreshToken && token.cloudId);
  assert.ok(Date.parse(token.expiresAt) > Date.now() + 3000 * 1000);
  // The code reached the authorisation server through the service, which added the client secret.
  const exchange = (await sandbox.requests('atlassian')).find((r) => r.path === '/oauth/token');
  const sent = JSON.parse(exchange.body);
  assert.equal(sent.grant_type, 'authorization_code');
  assert.equal(sent.client_id, 'SbxPelloraAtlassianClient0000001');
  assert.ok(sent.client_secret);
});

test('every open issue of every site arrives, across pages, and ids stored in the old form keep their status', async () => {
  // More open issues than one page of the search holds, on the first site.
  for (let i = 0; i < 10; i++) {
    await sandbox.control('atlassian', 'POST', 'items', { summary: `Follow-up ${i}` });
  }
  const { user, issues } = await sandbox.control('atlassian', 'GET', 'items');
  const open = issues.filter(
    (i) =>
      i.fields.assignee?.accountId === user.accountId &&
      i.fields.status.statusCategory.key !== 'done',
  );
  assert.ok(open.length > 50, `${open.length} open issues`);
  // A row stored before ids named their site, done by the user. A store from before the update
  // holds no row in the new form: whatever a sync of this run stored already goes first.
  const { cloudId } = await storedToken('jira');
  const kept = open.find((i) => i.self.includes(`/ex/jira/${cloudId}/`));
  sql(`delete from mentions where connector_id = 'jira'`);
  sql(`insert into mentions (id, connector_id, source, author, context_title, snippet,
         full_context, url, urgency_bucket, draft_reply, status, created_at, updated_at)
       values ('jira-issue-${kept.id}', 'jira', 'jira', 'Ana', 'old', 'old', 'old',
         'https://example.test/', 'today', 'my draft', 'done', '2024-05-01T09:00:00.000Z',
         '2024-05-01T09:00:00.000Z')`);
  // As after an update: the first sync of the new run brings the stored ids to the new form.
  await run.restart();
  await automate(run.session, 'sync', 'jira');
  // Jira's search is eventually consistent: an issue just assigned may be missing from the first
  // answer after it changed, and arrives with the next sync.
  await automate(run.session, 'sync', 'jira');
  const stored = sql("select id from mentions where id like 'jira-%-issue-%' order by id").split(
    '\n',
  );
  const expected = open.map((i) => {
    const site = /\/ex\/jira\/([^/]+)\//.exec(i.self)[1];
    return `jira-${site}-issue-${i.id}`;
  });
  assert.deepEqual(stored, expected.sort());
  // Both sites' work, each card naming its site.
  assert.equal(new Set(stored.map((id) => id.slice(5, 41))).size, 2);
  assert.equal(sql("select count(*) from mentions where id like 'jira-issue-%'"), '0');
  assert.equal(
    sql(
      `select status || '|' || draft_reply from mentions where id = 'jira-${cloudId}-issue-${kept.id}'`,
    ),
    'done|my draft',
  );
});

test('items arrive in their buckets and a reply lands as a comment', async () => {
  await automate(run.session, 'sync', 'jira');
  const buckets = sql(
    "select distinct urgency_bucket from mentions where connector_id = 'jira' order by 1",
  ).split('\n');
  assert.deepEqual(buckets, ['overdue', 'someday', 'today', 'week']);
  // A due date travels with the issue; items without one stay in Today.
  assert.equal(
    sql(
      "select count(*) from mentions where connector_id = 'jira' and due_date is not null and urgency_bucket = 'overdue' and due_date >= date('now', 'localtime')",
    ),
    '0',
  );
  assert.ok(
    Number(
      sql(
        "select count(*) from mentions where id like 'jira-%-page-%' or id like 'jira-%-comment-%'",
      ),
    ) > 0,
  );

  const issue = sql(
    "select id from mentions where id like 'jira-%-issue-%' and status = 'new' limit 1",
  );
  const [site, issueId] = issue.slice('jira-'.length).split('-issue-');
  await automate(run.session, 'reply', issue, 'Looking at it now.');
  const comment = (await sandbox.requests('atlassian'))
    .filter((r) => r.method === 'POST' && r.path.endsWith('/comment'))
    .at(-1);
  assert.equal(comment.path, `/ex/jira/${site}/rest/api/3/issue/${issueId}/comment`);
  assert.match(comment.body, /Looking at it now\./);

  const onPage = sql("select id from mentions where id like 'jira-%-comment-%' limit 1");
  await automate(run.session, 'reply', onPage, 'Agreed <3 & thanks');
  // Confluence's current comment API: a reply hangs under the comment that mentioned the user.
  const reply = (await sandbox.requests('atlassian'))
    .filter((r) => r.method === 'POST' && r.path.endsWith('/wiki/api/v2/footer-comments'))
    .at(-1);
  const pageSite = onPage.slice('jira-'.length).split('-comment-')[0];
  assert.equal(reply.path, `/ex/confluence/${pageSite}/wiki/api/v2/footer-comments`);
  const body = JSON.parse(reply.body);
  assert.equal(body.parentCommentId, onPage.split('-').at(-1));
  assert.deepEqual(body.body, {
    representation: 'storage',
    value: '<p>Agreed &lt;3 &amp; thanks</p>',
  });
  // Nothing went to the removed v1 creation.
  assert.ok(
    !(await sandbox.requests('atlassian')).some((r) => r.path.endsWith('/wiki/rest/api/content')),
  );
});
