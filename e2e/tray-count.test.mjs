// The tray tells how many things wait, read over D-Bus as the desktop shows it: after a sync and
// after a Dismiss in the panel, in the words of Triage's count line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { appWithSandbox, automate, itemTitle, trayItemOf, waitFor } from './harness.mjs';

test('the tray says how many things are waiting after a sync and after a Dismiss', async (t) => {
  const run = await appWithSandbox(['--approve']);
  t.after(() => run.stop());
  // A user who has given a name, so the window opens on Triage.
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  await run.restart();
  const { session, sql } = run;
  const item = await waitFor('the tray item', () => trayItemOf(run.h.app.pid));
  // The tray's Title is the tooltip: `('Pellora — 3 things are waiting for you.',)` over D-Bus.
  const saysWaiting = (count) =>
    waitFor(`the tray to say ${count} are waiting`, async () => {
      const title = await itemTitle(item);
      return title.includes(`'Pellora \u2014 ${count} things are waiting for you.'`) ? title : null;
    });
  // Nothing connected, nothing waits: the plain name.
  assert.match(await itemTitle(item), /'Pellora'/);

  await automate(session, 'connect', 'slack');
  await automate(session, 'syncAll');
  const waiting = () => Number(sql("select count(*) from mentions where status = 'new'"));
  const before = waiting();
  assert.ok(before > 1, `the sandbox's workspace mentions the user: ${before}`);
  await saysWaiting(before);
  assert.equal(
    await session.findElement(By.css('.triage-count')).getText(),
    `${before} things are waiting for you.`,
  );

  // Dismiss from the panel, as the user does. The list may still be drawing its later cards, which
  // moves and redraws the first: the click is tried again until the panel opens.
  const panel = await waitFor('the panel', async () => {
    const card = await session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const card = document.querySelector('.mention-card');
       card.scrollIntoView({ block: 'center' });
       requestAnimationFrame(() => requestAnimationFrame(() => done(card)));`,
    );
    await card.click();
    return (await session.findElements(By.css('[aria-modal="true"]')))[0] ?? null;
  });
  await panel.findElement(By.xpath(".//button[normalize-space()='Dismiss']")).click();
  await waitFor('the dismissal to be stored', () => waiting() === before - 1);
  await saysWaiting(before - 1);
});
