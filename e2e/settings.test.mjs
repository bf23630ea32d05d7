// Settings and the Map as the user meets them, against the sandbox: sources connected, cancelled and
// disconnected from their cards; preferences kept across a restart; the fixtures' threads on the Map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { appWithSandbox, automate, storedToken, waitFor } from './harness.mjs';

const names = { slack: 'Slack', outlook: 'Outlook', jira: 'Jira & Confluence' };

async function named(run) {
  // The page creates the tables as it starts; the name goes in once they exist, and reaches the
  // page with the next start.
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  await run.restart();
}

const openView = async (session, label) => {
  await session.findElement(By.xpath(`//nav//button[normalize-space()='${label}']`)).click();
};
const card = (session, id) => session.findElement(By.css(`[data-testid="connection-card-${id}"]`));
const cardText = async (session, id) => (await card(session, id)).getText();
const button = async (session, id, label) =>
  (await card(session, id)).findElement(By.css(`button[aria-label="${label}"]`));

test('each source connects and disconnects from its card; an abandoned sign-in can be cancelled', async (t) => {
  const run = await appWithSandbox();
  t.after(() => run.stop());
  await named(run);
  const { session, sandbox, sql } = run;
  await openView(session, 'Settings');

  // The consent page waits for a click that never comes: the card waits too, until it is cancelled.
  await (await button(session, 'slack', 'Connect Slack')).click();
  await waitFor('the card to wait', async () =>
    (await cardText(session, 'slack')).includes('Connecting…'),
  );
  await (await button(session, 'slack', 'Cancel connecting Slack')).click();
  await waitFor('the card to be idle', async () =>
    (await cardText(session, 'slack')).includes('Not connected'),
  );
  assert.doesNotMatch(await cardText(session, 'slack'), /Connecting|went wrong/);
  assert.equal(sql("select count(*) from connections where connector_id = 'slack'"), '0');
  assert.equal(await storedToken('slack'), null);

  await sandbox.control('slack', 'POST', 'approve', { mode: 'approve' });
  await sandbox.control('microsoft', 'POST', 'approve', { mode: 'approve' });
  await sandbox.control('atlassian', 'POST', 'approve', { mode: 'approve' });
  for (const id of ['slack', 'outlook', 'jira']) {
    // The port the cancelled wait held is free again at once: Slack connects on the same one.
    await (await button(session, id, `Connect ${names[id]}`)).click();
    await waitFor(
      `${id} connected`,
      async () => /Connected as /.test(await cardText(session, id)),
      { timeout: 60000 },
    );
    const [connectedAs, status] = sql(
      `select connected_as, status from connections where connector_id = '${id}'`,
    ).split('|');
    assert.equal(status, 'connected');
    assert.match(
      await cardText(session, id),
      new RegExp(`Connected as ${connectedAs.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`),
    );
    assert.notEqual(await storedToken(id), null, `${id} token stored`);
  }

  for (const id of ['slack', 'outlook', 'jira']) {
    await (await button(session, id, `Disconnect ${names[id]}`)).click();
    await waitFor(`${id} disconnected`, async () =>
      (await cardText(session, id)).includes('Not connected'),
    );
    assert.equal(sql(`select count(*) from connections where connector_id = '${id}'`), '0');
    assert.equal(await storedToken(id), null, `${id} token forgotten`);
  }
});

test('cadence and quiet hours are stored at once and survive a restart', async (t) => {
  const run = await appWithSandbox();
  t.after(() => run.stop());
  await named(run);
  const pref = (key) => run.sql(`select value from preferences where key = '${key}'`);
  const checked = async (testId) =>
    (await run.session
      .findElement(By.css(`[data-testid="${testId}"]`))
      .getAttribute('aria-checked')) === 'true';

  await openView(run.session, 'Settings');
  await run.session.findElement(By.css('[data-testid="cadence-realtime"]')).click();
  await waitFor('the cadence to be stored', () => pref('digestCadence') === 'realtime');
  // The time field as a date picker would leave it: a value and a change event.
  await run.session.executeScript(
    `const field = document.querySelector('[data-testid="quiet-hours-start"]');
     field.value = '22:30';
     field.dispatchEvent(new Event('change', { bubbles: true }));`,
  );
  await waitFor('the start to be stored', () => pref('quietHoursStart') === '22:30');
  await run.session.findElement(By.css('[data-testid="quiet-hours-switch"]')).click();
  await waitFor('quiet hours off to be stored', () => pref('quietHoursEnabled') === 'false');

  await run.restart();
  await openView(run.session, 'Settings');
  await waitFor('the stored cadence', () => checked('cadence-realtime'));
  assert.equal(await checked('cadence-twice_daily'), false);
  assert.equal(await checked('quiet-hours-switch'), false);
  const body = await run.session.findElement(By.css('main')).getText();
  assert.match(body, /Quiet hours off/);
  // Turned on again, the times kept while off come back.
  await run.session.findElement(By.css('[data-testid="quiet-hours-switch"]')).click();
  await waitFor('the title with the kept times', async () =>
    (await run.session.findElement(By.css('main')).getText()).includes('10:30 PM – 8:00 AM'),
  );
  assert.equal(
    await run.session
      .findElement(By.css('[data-testid="quiet-hours-start"]'))
      .getAttribute('value'),
    '22:30',
  );
});

test('the Map shows a Slack thread and an Outlook conversation as groups, the older mention as hub', async (t) => {
  const run = await appWithSandbox(['--approve']);
  t.after(() => run.stop());
  await named(run);
  const { session } = run;
  for (const id of ['slack', 'outlook']) await automate(session, 'connect', id);
  await automate(session, 'syncAll');
  await openView(session, 'Map');
  const groups = await waitFor('thread groups', async () => {
    const found = await session.executeScript(`
      return [...document.querySelectorAll('[data-testid="map-group"]')].map((g) => ({
        thread: g.dataset.threadId,
        cards: [...g.querySelectorAll('[data-testid="map-card"]')].map((c) => [c.dataset.mentionId, c.dataset.variant]),
      }));`);
    const sources = new Set(found.map((g) => g.cards[0][0].split('-')[0]));
    return sources.has('slack') && sources.has('outlook') ? found : null;
  });
  const createdAt = (id) =>
    run.sql(`select created_at from mentions where id = '${id.replaceAll("'", "''")}'`);
  for (const source of ['slack-', 'outlook-']) {
    const group = groups.find((g) => g.cards.every(([id]) => id.startsWith(source)));
    assert.ok(group, `a ${source} group among ${JSON.stringify(groups)}`);
    assert.ok(group.cards.length >= 2);
    assert.deepEqual(
      group.cards.map(([, variant]) => variant),
      ['hub', ...group.cards.slice(1).map(() => 'linked')],
    );
    const times = group.cards.map(([id]) => createdAt(id));
    assert.deepEqual(times, [...times].sort(), 'oldest first, the hub the oldest');
    for (const [id] of group.cards) {
      assert.equal(
        run.sql(`select thread_id from mentions where id = '${id.replaceAll("'", "''")}'`),
        group.thread,
      );
    }
  }
  // The view switch only switches: Triage comes back without a sync.
  const before = (await run.sandbox.requests('slack')).length;
  await session
    .findElement(By.xpath("//button[normalize-space()='Triage' and not(ancestor::nav)]"))
    .click();
  await waitFor(
    'Triage',
    async () => (await session.findElements(By.css('.triage-heading'))).length === 1,
  );
  assert.equal((await run.sandbox.requests('slack')).length, before);
});
