// The mention detail panel as a careful user meets it in the real window: a long message at the
// smallest window size, a reply kept through close, reopen and a restart, the focus after Snooze
// and Dismiss, a reply whose source is gone, and the way to Settings when nothing is connected.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key } from 'selenium-webdriver';
import { appWithSandbox, sleep, waitFor, x11 } from './harness.mjs';

const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;

// A stored mention as a sync leaves it; the source need not be connected for Triage to list it.
function insertMention(run, { id, connector = 'slack', text = `Message ${id}`, createdAt }) {
  run.sql(`insert into mentions (id, connector_id, source, author, context_title, snippet,
      full_context, url, urgency_bucket, status, created_at, updated_at)
    values (${quote(id)}, ${quote(connector)}, ${quote(connector)}, 'Grace Hopper', '#release',
      ${quote(text.slice(0, 80))}, ${quote(text)}, '', 'today', 'new', ${quote(createdAt)},
      ${quote(createdAt)})`);
}

// The app on a store that has a user name and the given mentions, started afresh so it reads them.
async function appWith(mentions) {
  const run = await appWithSandbox();
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  for (const m of mentions) insertMention(run, m);
  await run.restart();
  return run;
}

const cardsShown = (session) =>
  session.executeScript(
    `return [...document.querySelectorAll('.mention-card')].map((c) => c.dataset.mentionId);`,
  );

async function openCard(session, id) {
  const card = await waitFor(`the card ${id}`, async () =>
    (await session.findElements(By.css(`.mention-card[data-mention-id="${id}"]`))).at(0),
  );
  await card.click();
  return waitFor(
    'the panel',
    async () => (await session.findElements(By.css('[aria-modal="true"]')))[0] ?? null,
  );
}

const panelClosed = (session) =>
  waitFor(
    'the panel to close',
    async () => (await session.findElements(By.css('[aria-modal="true"]'))).length === 0,
  );

const draftOf = (run, id) => run.sql(`select draft_reply from mentions where id = ${quote(id)}`);

// What the focused element is: its mention id, and whether it draws the keyboard's focus ring.
const focused = (session) =>
  session.executeScript(`const e = document.activeElement;
    return { id: e.dataset.mentionId ?? null, ring: getComputedStyle(e).outlineStyle !== 'none' };`);

test('with nothing connected, Triage points to Settings', async (t) => {
  const run = await appWith([]);
  t.after(() => run.stop());
  const { session } = run;
  const button = await waitFor('the way to Settings', async () =>
    (await session.findElements(By.xpath("//button[normalize-space()='Open Settings']"))).at(0),
  );
  assert.equal(
    await session.findElement(By.css('.triage-empty')).getText(),
    'Connect a source to see what needs you here.',
  );
  await button.click();
  await waitFor(
    'Settings',
    async () =>
      (await session.findElements(By.css('.nav-item[aria-current="page"]'))).length === 1 &&
      (await session.findElement(By.css('.nav-item[aria-current="page"]')).getText()) ===
        'Settings',
  );
});

test('a long message at 960x640 keeps the reply and its buttons in view; the typed reply survives close, reopen and a restart', async (t) => {
  const long = Array.from(
    { length: 80 },
    (_, i) => `Paragraph ${i + 1}: the release notes need another look before Friday.`,
  ).join('\n\n');
  const run = await appWith([
    { id: 'slack-C1-1.1', text: long, createdAt: '2026-12-16T08:00:00.000Z' },
  ]);
  t.after(async () => {
    await x11('resize=1280x800').catch(() => {});
    await run.stop();
  });
  for (const size of ['1280x800', '960x640']) {
    await x11(`resize=${size}`);
    await sleep(500);
    const panel = await openCard(run.session, 'slack-C1-1.1');
    const layout = await run.session.executeScript(`
      const inView = (sel) => { const r = document.querySelector(sel).getBoundingClientRect();
        return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; };
      const message = document.querySelector('.detail-message');
      return { height: innerHeight, editor: inView('.detail-reply'), send: inView('.detail-send'),
        snooze: inView('.detail-action'), scrolls: message.scrollHeight > message.clientHeight };`);
    assert.deepEqual(
      { ...layout, height: undefined },
      { height: undefined, editor: true, send: true, snooze: true, scrolls: true },
      `at ${size} (${layout.height} high)`,
    );
    await panel.findElement(By.css('button[aria-label="Close"]')).click();
    await panelClosed(run.session);
  }

  // Escape closes the panel; what was typed is the mention's draft, shown again on reopening.
  let panel = await openCard(run.session, 'slack-C1-1.1');
  await panel.findElement(By.css('textarea')).sendKeys('Looking at it');
  await panel.findElement(By.css('textarea')).sendKeys(Key.ESCAPE);
  await panelClosed(run.session);
  await waitFor('the draft stored', () => draftOf(run, 'slack-C1-1.1') === 'Looking at it');
  assert.equal(run.sql("select status from mentions where id = 'slack-C1-1.1'"), 'new');
  panel = await openCard(run.session, 'slack-C1-1.1');
  assert.equal(await panel.findElement(By.css('textarea')).getAttribute('value'), 'Looking at it');

  // Typed and not closed: stored as it is typed, so an app that ends now loses nothing.
  await panel.findElement(By.css('textarea')).sendKeys(' now.');
  await waitFor(
    'the draft stored while typing',
    () => draftOf(run, 'slack-C1-1.1') === 'Looking at it now.',
  );
  await run.restart();
  panel = await openCard(run.session, 'slack-C1-1.1');
  assert.equal(
    await panel.findElement(By.css('textarea')).getAttribute('value'),
    'Looking at it now.',
  );
});

test('Snooze and Dismiss by keyboard hand the focus to the next card, or the previous at the end, with the ring', async (t) => {
  const run = await appWith(
    ['a', 'b', 'c'].map((id, i) => ({
      id: `slack-C1-${i + 1}.0`,
      createdAt: `2026-12-16T0${8 - i}:00:00.000Z`,
    })),
  );
  t.after(() => run.stop());
  const { session } = run;
  await waitFor('the cards', async () => (await cardsShown(session)).length === 3);
  const [first, second, third] = await cardsShown(session);

  const body = await session.findElement(By.css('body'));
  await body.sendKeys('j');
  assert.deepEqual(await focused(session), { id: first, ring: true });

  // Enter on the card opens it; Enter on Snooze decides, and the focus goes on down the list.
  await session.switchTo().activeElement().sendKeys(Key.ENTER);
  let panel = await waitFor(
    'the panel',
    async () => (await session.findElements(By.css('[aria-modal="true"]')))[0] ?? null,
  );
  await panel.findElement(By.xpath(".//button[normalize-space()='Snooze']")).sendKeys(Key.ENTER);
  await panelClosed(session);
  await waitFor('the focus on the next card', async () => (await focused(session)).id === second);
  assert.deepEqual(await focused(session), { id: second, ring: true });

  // j goes on from there, not from the top.
  await session.switchTo().activeElement().sendKeys('j');
  assert.deepEqual(await focused(session), { id: third, ring: true });
  await session.switchTo().activeElement().sendKeys(Key.ENTER);
  panel = await waitFor(
    'the panel',
    async () => (await session.findElements(By.css('[aria-modal="true"]')))[0] ?? null,
  );
  await panel.findElement(By.xpath(".//button[normalize-space()='Dismiss']")).sendKeys(Key.ENTER);
  await panelClosed(session);
  await waitFor(
    'the focus on the previous card',
    async () => (await focused(session)).id === second,
  );
  assert.deepEqual(await focused(session), { id: second, ring: true });
  assert.deepEqual(
    [first, third].map((id) => run.sql(`select status from mentions where id = ${quote(id)}`)),
    ['snoozed', 'done'],
  );
});

test('a reply to a mention whose source is gone says so, and keeps the mention and its text', async (t) => {
  const run = await appWith([
    { id: 'retired-1', connector: 'retired', createdAt: '2026-12-16T08:00:00.000Z' },
  ]);
  t.after(() => run.stop());
  const panel = await openCard(run.session, 'retired-1');
  await panel.findElement(By.css('textarea')).sendKeys('Still on it.');
  await panel.findElement(By.xpath(".//button[normalize-space()='Send reply']")).click();
  const alert = await waitFor('the failure', async () =>
    (await panel.findElements(By.css('[role="alert"]'))).at(0),
  );
  assert.equal(
    await alert.getText(),
    'Failed to send: The source of this item is no longer available in Pellora, so nothing was sent. Your reply is kept.',
  );
  assert.equal(await panel.findElement(By.css('textarea')).getAttribute('value'), 'Still on it.');
  assert.equal(run.sql("select status from mentions where id = 'retired-1'"), 'new');
  assert.equal(draftOf(run, 'retired-1'), 'Still on it.');
  assert.deepEqual(await cardsShown(run.session), ['retired-1']);
});
