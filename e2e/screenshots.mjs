// Screenshots of the real window against the sandbox, to look at before a view change lands: the
// name prompt, the empty Triage, Triage with mentions in several buckets and the open panel with a send
// error, a suggested reply in the panel and Triage marking it, the Map and Settings with reply drafting on, each at 1280x800 and at the minimum 960x640. Run with `scripts/screenshots [folder]`.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { appWithSandbox, sleep, waitFor, x11 } from './harness.mjs';

const out = process.argv[2] ?? 'build/screenshots';
mkdirSync(out, { recursive: true });
let run = await appWithSandbox(['--approve']);
let { session, sandbox } = run;

// The first card of a source. Cards out of sight are laid out only when scrolled to: scroll first,
// let two frames settle.
const cardInView = (source) =>
  session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const card = document.querySelector('.mention-card[data-mention-id^="' + arguments[0] + '-"]');
     card.scrollIntoView({ block: 'center' });
     requestAnimationFrame(() => requestAnimationFrame(() => done(card)));`,
    source,
  );

async function shoot(name) {
  for (const size of ['1280x800', '960x640']) {
    await x11(`resize=${size}`);
    await sleep(700);
    const file = join(out, `${name}-${size}.png`);
    // Read from the display: WebDriver's screenshot of the empty Triage never returned in our tries.
    await x11(`snapshot=${file}`);
    console.log(file);
  }
}

try {
  await sleep(1500);
  await shoot('name-prompt');
} finally {
  await run.stop();
}
run = await appWithSandbox(['--approve']);
({ session, sandbox } = run);
// The name reaches the page with a fresh start of the app on the same store, as for a user who
// named themselves before.
const restart = async () => {
  await run.restart();
  session = run.session;
  await sleep(2500);
};
try {
  await sleep(1500);
  run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')");
  await restart();
  await shoot('triage-empty');
  // Connected from Settings as a user would; the sandbox approves each sign-in by itself.
  await session.findElement(By.xpath("//nav//button[normalize-space()='Settings']")).click();
  for (const id of ['slack', 'outlook', 'jira']) {
    const card = await session.findElement(By.css(`[data-testid="connection-card-${id}"]`));
    await card.findElement(By.xpath(".//button[starts-with(normalize-space(),'Connect')]")).click();
    await waitFor(`${id} connected`, async () => (await card.getText()).includes('Connected'), {
      timeout: 60000,
    });
  }
  await shoot('settings');
  await session.findElement(By.xpath("//nav//button[normalize-space()='Triage']")).click();
  await waitFor(
    'the sync',
    async () => (await session.findElements(By.css('.mention-card'))).length > 10,
  );
  await sleep(1500);
  await shoot('triage');
  await x11('resize=1280x800');
  await sandbox.control('slack', 'POST', 'faults', {
    path: '/api/chat.postMessage',
    body: '{"ok":false,"error":"channel_not_found"}',
  });
  const slackCard = await cardInView('slack');
  await slackCard.click();
  await sleep(800);
  await session.findElement(By.css('textarea')).sendKeys('Looking at it now.');
  await session.findElement(By.xpath("//button[normalize-space()='Send reply']")).click();
  await sleep(1500);
  await shoot('detail-send-error');
  await x11('resize=1280x800');
  await session.findElement(By.css('button[aria-label="Close"]')).click();
  for (const view of ['Map']) {
    await session.findElement(By.xpath(`//nav//button[normalize-space()='${view}']`)).click();
    await sleep(800);
    await shoot(view.toLowerCase());
  }
  // Reply drafting turned on, its card in view, then a Friendly suggestion from the sandbox's model.
  await session.findElement(By.xpath("//nav//button[normalize-space()='Settings']")).click();
  await sleep(800);
  const drafting = await session.findElement(By.css('.drafting-card'));
  await drafting.findElement(By.css('[data-testid="drafting-switch"]')).click();
  await drafting.findElement(By.xpath(".//button[normalize-space()='Check the server']")).click();
  await sleep(800);
  await session.executeScript("arguments[0].scrollIntoView({ block: 'end' });", drafting);
  await sleep(800);
  await shoot('settings-drafting');
  await x11('resize=1280x800');
  await session.findElement(By.xpath("//nav//button[normalize-space()='Triage']")).click();
  await sleep(800);
  const mailCard = await cardInView('outlook');
  await mailCard.click();
  await sleep(800);
  await session
    .findElement(By.xpath("//button[contains(@class,'detail-chip')][normalize-space()='Friendly']"))
    .click();
  await sleep(1500);
  await shoot('detail-drafted');
  await x11('resize=1280x800');
  await session.findElement(By.css('button[aria-label="Close"]')).click();
  await sleep(800);
  await shoot('triage-draft-ready');
} finally {
  await run.stop();
}
