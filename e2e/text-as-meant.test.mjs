// What the services mean, shown as they mean it, in the real window: Slack's markup read as Slack
// shows it on the card and in the panel, a post whose words are only in an attachment, a group
// conversation titled by its people, and half of Jira & Confluence failing said on the row and card.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import {
  automate,
  closePanel,
  namedAppWithSandbox,
  openPanelOn,
  openView,
  storedToken,
  waitFor,
} from './harness.mjs';

let run;
let sandbox;
let sql;
let session;
before(async () => {
  run = await namedAppWithSandbox(['--approve']);
  ({ sandbox, sql, session } = run);
  await automate(session, 'connect', 'slack');
  await automate(session, 'connect', 'jira');
});
after(() => run?.stop());

const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;
const nav = (label) => openView(session, label);

const cardOf = async (id) =>
  waitFor(`the card ${id}`, async () =>
    (await session.findElements(By.css(`.mention-card[data-mention-id="${id}"]`))).at(0),
  );

test("a Slack message's markup reads as Slack shows it, on the card and in the panel", async () => {
  const { userId } = await storedToken('slack');
  // Forms from Slack's formatting reference: a special mention, a labelled user mention, a channel
  // reference, a labelled link, entities, bold, italic, strike and code.
  const arrived = await sandbox.control('slack', 'POST', 'items', {
    channel: 'C05B2N7LQ3H',
    user: 'U05A1TLB3HC',
    text:
      `<!here> Hey <@${userId}> and <@U04DNR7XK1P|dana>, why not join <#C05B2N7LQ3H|general>? ` +
      '<https://example.com/docs|See the docs> — 3 &lt; 5 &amp;&amp; 5 &gt; 3, *ship it* ' +
      '_today_ ~not tomorrow~ `make test`',
  });
  await automate(session, 'sync', 'slack');
  const id = sql(`select id from mentions where id like ${quote(`%${arrived.ts}`)}`);
  assert.ok(id, 'the mention is stored');

  await nav('Triage');
  const snippet = await (
    await cardOf(id)
  )
    .findElement(By.css('.mention-card-snippet'))
    .getAttribute('textContent');
  assert.equal(
    snippet,
    '@here Hey @you and @Dana Reyes, why not join #general? See the docs — 3 < 5 && 5 > 3, ' +
      'ship it today not tomorrow make test',
  );

  const panel = await openPanelOn(session, id, 'See the docs');
  const message = await panel.findElement(By.css('.detail-message-text'));
  assert.match(await message.getText(), /3 < 5 && 5 > 3/);
  const styled = async (css) =>
    (await message.findElements(By.css(css))).length
      ? (await message.findElement(By.css(css))).getText()
      : null;
  assert.equal(await styled('strong'), 'ship it');
  assert.equal(await styled('em'), 'today');
  assert.equal(await styled('s'), 'not tomorrow');
  assert.equal(await styled('code'), 'make test');
  assert.match(await message.getText(), /See the docs/);
  // Nothing from outside became markup.
  assert.equal((await message.findElements(By.css('script, img, iframe'))).length, 0);
  await closePanel(session, panel);
});

test('a post whose words are only in an attachment shows them, and a group conversation is titled by its people', async () => {
  await automate(session, 'sync', 'slack');
  const bot = sql(
    "select snippet from mentions where connector_id = 'slack' and snippet like '%staging deploy%' limit 1",
  );
  assert.match(bot, /Staging deploy waiting for approval/);
  const titles = sql("select distinct context_title from mentions where connector_id = 'slack'");
  assert.match(titles, /^Dana Reyes, Tomek and you$/m);
  assert.match(titles, /^Dana Reyes$/m);
  assert.doesNotMatch(titles, /mpdm-|^#?[DG][A-Z0-9]{8,}$/m);

  await nav('Triage');
  const group = sql(
    "select id from mentions where context_title = 'Dana Reyes, Tomek and you' limit 1",
  );
  const title = await (
    await cardOf(group)
  )
    .findElement(By.css('.mention-card-title'))
    .getAttribute('textContent');
  assert.equal(title, 'Dana Reyes, Tomek and you');
});

test('Jira search answering 410 while Confluence works is said on the row and the card, and Confluence items arrive', async () => {
  const { cloudId } = await storedToken('jira');
  sql("delete from mentions where connector_id = 'jira'");
  await sandbox.control('atlassian', 'POST', 'faults', {
    path: `/ex/jira/${cloudId}/rest/api/3/search/jql`,
    status: 410,
  });
  await nav('Triage');
  await waitFor(
    'the row to name the part',
    async () =>
      /Jira could not be searched/.test(
        await session.findElement(By.css('[data-testid="sidebar-health-jira"]')).getText(),
      ),
    { timeout: 60000 },
  );
  assert.ok(
    Number(
      sql(
        "select count(*) from mentions where id like 'jira-%-page-%' or id like 'jira-%-comment-%'",
      ),
    ) > 0,
    'Confluence items stored',
  );
  await nav('Settings');
  const health = await session
    .findElement(By.css('[data-testid="connection-health-jira"]'))
    .getText();
  assert.match(health, /Jira could not be searched.*410/);
  assert.doesNotMatch(
    await session.findElement(By.css('[data-testid="connection-card-jira"]')).getText(),
    /Synced just now/,
  );

  // The part's failure clears when it next works.
  await sandbox.control('atlassian', 'DELETE', 'faults');
  await nav('Triage');
  await waitFor(
    'the row to clear',
    async () =>
      !/could not be searched/.test(
        await session.findElement(By.css('[data-testid="sidebar-source-jira"]')).getText(),
      ),
    { timeout: 60000 },
  );
});
