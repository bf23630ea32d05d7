// The shell and Triage as the user meets them, against the sandbox: the first-run name prompt,
// mentions in their buckets, and reply, snooze and dismiss from the panel through the next sync.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { appWithSandbox, automate, waitFor } from './harness.mjs';

const heading = async (session) => {
  const found = await session.findElements(By.css('.triage-heading'));
  return found.length ? found[0].getText() : null;
};

// The ids of the cards shown, by section caption.
const shownSections = (session) =>
  session.executeScript(`
    const out = {};
    for (const s of document.querySelectorAll('.triage-section'))
      out[s.getAttribute('aria-label')] = [...s.querySelectorAll('.mention-card')].map((c) => c.dataset.mentionId);
    return out;`);

const shownIds = async (session) => Object.values(await shownSections(session)).flat();

test('the first run asks for a name, keeps it trimmed, and does not ask again after a restart', async (t) => {
  const run = await appWithSandbox();
  t.after(() => run.stop());
  const field = await waitFor('the name prompt', async () => {
    const found = await run.session.findElements(By.css('input[aria-label="Your name"]'));
    return found[0] ?? null;
  });
  await field.sendKeys('  Maya Chen  ', Key.ENTER);
  await waitFor('the greeting with the name', async () =>
    /, Maya Chen$/.test((await heading(run.session)) ?? ''),
  );
  assert.equal(run.sql("select value from preferences where key = 'userName'"), 'Maya Chen');

  await run.restart();
  await waitFor('the greeting after the restart', async () =>
    /, Maya Chen$/.test((await heading(run.session)) ?? ''),
  );
  assert.equal((await run.session.findElements(By.css('input[aria-label="Your name"]'))).length, 0);
});

test('sandbox mentions sit in their buckets; reply, snooze and dismiss take them out for good', async (t) => {
  const run = await appWithSandbox(['--approve']);
  t.after(() => run.stop());
  const { sandbox, sql } = run;
  // The page creates the tables as it starts; the name goes in once they exist.
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  for (const id of ['slack', 'outlook', 'jira']) await automate(run.session, 'connect', id);
  await run.restart();
  const { session } = run;

  // What the store holds after the start-up sync is what Triage must show, bucket by bucket.
  const captions = { overdue: 'Overdue', today: 'Today', week: 'This week', someday: 'Someday' };
  const stored = () => {
    const byBucket = {};
    for (const line of sql(
      "select urgency_bucket, id from mentions where status = 'new' order by created_at desc",
    ).split('\n')) {
      if (!line) continue;
      const [bucket, ...id] = line.split('|');
      (byBucket[captions[bucket]] ??= []).push(id.join('|'));
    }
    return byBucket;
  };
  await waitFor('every source synced', () =>
    ['slack', 'outlook', 'jira'].every(
      (c) => Number(sql(`select count(*) from mentions where connector_id = '${c}'`)) > 0,
    ),
  );
  await waitFor('the list to match the store', async () => {
    assert.deepEqual(await shownSections(session), stored());
    return true;
  });
  const sections = await shownSections(session);
  assert.ok(
    Object.keys(sections).length >= 2,
    `mentions in several buckets: ${Object.keys(sections)}`,
  );
  const total = Object.values(sections).flat().length;
  assert.equal(
    await session.findElement(By.css('.triage-count')).getText(),
    `${total} things are waiting for you.`,
  );

  const open = async (id) => {
    // Cards out of sight are laid out only when scrolled to (content-visibility), which moves the
    // ones below: scroll first and let two frames settle it, so the click lands on this card.
    const card = await session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const card = [...document.querySelectorAll(".mention-card")].find((c) => c.dataset.mentionId === arguments[0]);
       card.scrollIntoView({ block: 'center' });
       requestAnimationFrame(() => requestAnimationFrame(() => done(card)));`,
      id,
    );
    await card.click();
    return waitFor(
      'the panel',
      async () => (await session.findElements(By.css('[aria-modal="true"]')))[0] ?? null,
    );
  };
  const gone = (id) =>
    waitFor(`${id} to leave the list`, async () => !(await shownIds(session)).includes(id));
  const statusOf = (id) =>
    sql(`select status from mentions where id = '${id.replaceAll("'", "''")}'`);
  const pick = (prefix) => {
    const id = Object.values(sections)
      .flat()
      .find((m) => m.startsWith(prefix));
    assert.ok(id, `a ${prefix} mention is shown`);
    return id;
  };

  // A reply goes to the source, marks the mention done and takes it off the list.
  const replied = pick('slack-');
  const panel = await open(replied);
  await panel.findElement(By.css('textarea')).sendKeys('Looking at it now.');
  await panel.findElement(By.xpath(".//button[normalize-space()='Send reply']")).click();
  await gone(replied);
  assert.equal(statusOf(replied), 'done');
  const post = (await sandbox.requests('slack'))
    .filter((r) => r.path.startsWith('/api/chat.postMessage'))
    .at(-1);
  assert.equal(JSON.parse(post.body).text, 'Looking at it now.');

  // The panel's button for a mention, then the mention leaves the list.
  const press = async (id, label) => {
    const panel = await open(id);
    await panel.findElement(By.xpath(`.//button[normalize-space()='${label}']`)).click();
    await gone(id);
  };
  const snoozed = pick('outlook-');
  await press(snoozed, 'Snooze');
  const dismissed = pick('jira-');
  await press(dismissed, 'Dismiss');
  assert.deepEqual([statusOf(snoozed), statusOf(dismissed)], ['snoozed', 'done']);

  // The next sync delivers all three again; none comes back.
  const searches = (await sandbox.requests('slack')).length;
  await session.findElement(By.xpath("//nav//button[normalize-space()='Triage']")).click();
  await waitFor('the next sync', async () => (await sandbox.requests('slack')).length > searches);
  await waitFor(
    'the sync to end',
    async () => (await session.findElements(By.css('.sidebar-sync'))).length === 0,
  );
  const after = await shownIds(session);
  for (const id of [replied, snoozed, dismissed])
    assert.ok(!after.includes(id), `${id} stays out of the list`);
  assert.deepEqual(
    [statusOf(replied), statusOf(snoozed), statusOf(dismissed)],
    ['done', 'snoozed', 'done'],
  );
  assert.equal(after.length, total - 3);
});
