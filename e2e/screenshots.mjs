// Screenshots of the real window against the sandbox, to look at before a view change lands: the
// name prompt, the empty Triage, Triage with mentions in several buckets and the open panel with a send
// error, each at 1280x800 and at the minimum 960x640. Run with `scripts/screenshots [folder]`.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { By, Key } from 'selenium-webdriver';
import { appWithSandbox, automate, sleep, x11 } from './harness.mjs';

const out = process.argv[2] ?? 'build/screenshots';
mkdirSync(out, { recursive: true });
// The name prompt in a run of its own; then a run with the name, the sources connected and synced,
// and one reload (a reload between those steps left WebDriver waiting in our tries).
let run = await appWithSandbox(['--approve']);
let { session, sandbox } = run;

async function shoot(name) {
  for (const size of ['1280x800', '960x640']) {
    await x11(`resize=${size}`);
    await sleep(700);
    const file = join(out, `${name}-${size}.png`);
    writeFileSync(file, await session.takeScreenshot(), 'base64');
    console.log(file);
  }
}
const reload = async () => {
  await session.navigate().refresh();
  await sleep(2500);
};

try {
  await sleep(1500);
  await shoot('name-prompt');
  await session.findElement(By.css('input[aria-label="Your name"]')).sendKeys('Maya', Key.ENTER);
  await sleep(1000);
  await shoot('triage-empty');
} finally {
  await run.stop();
}
run = await appWithSandbox(['--approve']);
({ session, sandbox } = run);
try {
  await sleep(1500);
  run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')");
  for (const id of ['slack', 'outlook', 'jira']) await automate(session, 'connect', id);
  await automate(session, 'syncAll');
  await reload();
  await shoot('triage');
  await x11('resize=1280x800');
  await sandbox.control('slack', 'POST', 'faults', {
    path: '/api/chat.postMessage',
    body: '{"ok":false,"error":"channel_not_found"}',
  });
  const slackCard = await session.findElement(
    By.xpath("//*[contains(@class,'mention-card')][.//*[starts-with(normalize-space(),'#')]]"),
  );
  await slackCard.click();
  await sleep(800);
  await session.findElement(By.css('textarea')).sendKeys('Looking at it now.');
  await session.findElement(By.xpath("//button[normalize-space()='Send reply']")).click();
  await sleep(1500);
  await shoot('detail-send-error');
} finally {
  await run.stop();
}
