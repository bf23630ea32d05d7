// Suggested replies as the user meets them, against the sandbox's model server: off until turned on
// in Settings, a tone chip streaming into the editor, Regenerate, a typed reply never replaced
// without a click, a refused key and a server that is not there said in words, the server's
// models listed in Settings, and the key kept where only the keyring's own tools read it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { appWithSandbox, inPage, waitFor } from './harness.mjs';

const run = promisify(execFile);
const quote = (text) => `'${String(text).replaceAll("'", "''")}'`;
const ID = 'slack-C1-1.1';
const TEXT = 'Can you review the release notes before Friday? The draft is in the shared folder.';

// The app on a store that has a user name and one mention, started afresh so it reads them.
async function appWith(preferences = {}) {
  const app = await appWithSandbox();
  await waitFor(
    'the store',
    () =>
      app.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  for (const [key, value] of Object.entries(preferences)) {
    app.sql(
      `insert or replace into preferences (key, value) values (${quote(key)}, ${quote(value)})`,
    );
  }
  app.sql(`insert into mentions (id, connector_id, source, author, context_title, snippet,
      full_context, url, urgency_bucket, status, created_at, updated_at)
    values (${quote(ID)}, 'slack', 'slack', 'Grace Hopper', '#release', ${quote(TEXT.slice(0, 60))},
      ${quote(TEXT)}, '', 'today', 'new', '2026-12-16T08:00:00.000Z', '2026-12-16T08:00:00.000Z')`);
  await app.restart();
  return app;
}

const row = (app) =>
  app.sql(
    `select coalesce(draft_reply, '<none>') || '|' || status from mentions where id = ${quote(ID)}`,
  );
const completions = async (app) =>
  (await app.sandbox.requests('model')).filter((r) => r.path === '/v1/chat/completions');

async function openPanel(session) {
  const card = await waitFor('the card', async () =>
    (await session.findElements(By.css(`.mention-card[data-mention-id="${ID}"]`))).at(0),
  );
  await card.click();
  return waitFor(
    'the panel',
    async () => (await session.findElements(By.css('[aria-modal="true"]')))[0] ?? null,
  );
}

const closePanel = async (session) => {
  await session.findElement(By.css('.detail-reply')).sendKeys(Key.ESCAPE);
  await waitFor(
    'the panel to close',
    async () => (await session.findElements(By.css('[aria-modal="true"]'))).length === 0,
  );
};

const chip = (session, tone) =>
  session.findElement(
    By.xpath(`//button[contains(@class,'detail-chip')][normalize-space()='${tone}']`),
  );
const buttonNamed = (session, label) =>
  session.findElement(By.xpath(`//button[normalize-space()='${label}']`));
const editorText = (session) =>
  session.findElement(By.css('textarea.detail-reply')).getAttribute('value');

// The editor once no draft streams into it any more.
async function settledEditor(session) {
  await waitFor(
    'the draft to finish',
    async () =>
      (await session.findElement(By.css('textarea.detail-reply')).getAttribute('aria-busy')) !==
      'true',
  );
  return editorText(session);
}

const openView = async (session, label) =>
  (await session.findElement(By.xpath(`//nav//button[normalize-space()='${label}']`))).click();

test('a chip fills the editor, Regenerate asks again, a typed reply is replaced only on a click, and Triage shows the draft waiting', async (t) => {
  const app = await appWith();
  t.after(() => app.stop());
  let { session } = app;

  // Off until the user turns it on: the chips say how, and nothing is sent anywhere.
  await openPanel(session);
  await (await chip(session, 'Brief')).click();
  const note = await waitFor('the note', async () =>
    (await session.findElements(By.css('.detail-drafting-note'))).at(0),
  );
  assert.match(await note.getText(), /Reply drafting is off\. Turn it on in Settings/);
  assert.deepEqual(await completions(app), []);
  await (await buttonNamed(session, 'Open Settings')).click();

  // Settings: the switch, and the sentence that says where the text goes.
  const card = await waitFor('the drafting card', async () =>
    (await session.findElements(By.css('.drafting-card'))).at(0),
  );
  assert.match(
    await card.findElement(By.css('.drafting-privacy')).getText(),
    /the message, the earlier messages of its thread that Pellora holds, and your name are sent to this address/,
  );
  assert.equal(
    await card.findElement(By.css('input.drafting-url')).getAttribute('value'),
    'http://127.0.0.1:17705/v1',
  );
  await card.findElement(By.css('[data-testid="drafting-switch"]')).click();
  await waitFor(
    'drafting stored as on',
    () => app.sql("select value from preferences where key = 'draftingEnabled'") === 'true',
  );

  // A chip streams a suggestion in; it is kept as the draft and the mention shows one waiting.
  await openView(session, 'Triage');
  await openPanel(session);
  await (await chip(session, 'Brief')).click();
  assert.equal(await settledEditor(session), 'Thanks, on it.');
  assert.equal(await (await chip(session, 'Brief')).getAttribute('aria-pressed'), 'true');
  await waitFor('the draft stored', () => row(app) === 'Thanks, on it.|draft_ready');
  const [asked] = await completions(app);
  const body = JSON.parse(asked.body);
  assert.equal(body.model, 'pellora-sandbox-model');
  assert.equal(body.stream, true);
  assert.ok(
    body.messages.some((m) => m.role === 'user' && m.content.includes(TEXT)),
    'the mention is quoted to the model',
  );
  // No key was set: none is sent.
  assert.equal(asked.headers.authorization, undefined);

  // Another tone replaces a suggestion the user has not touched, without asking.
  await (await chip(session, 'Friendly')).click();
  assert.match(
    await settledEditor(session),
    /^Hi! Thanks for the note about "Can you review the release"/,
  );

  // Typed over: neither a chip nor Regenerate replaces it until the user says so.
  const editor = session.findElement(By.css('textarea.detail-reply'));
  await editor.sendKeys(Key.END, ' See you Friday.');
  const typed = await editorText(session);
  await (await buttonNamed(session, 'Regenerate')).click();
  const ask = await waitFor('the question', async () =>
    (await session.findElements(By.css('.detail-replace'))).at(0),
  );
  assert.match(await ask.getText(), /Replace what you typed with a suggested reply\?/);
  const before = (await completions(app)).length;
  await (await buttonNamed(session, 'Keep mine')).click();
  assert.equal(await editorText(session), typed);
  assert.equal((await completions(app)).length, before, 'nothing asked of the server');
  await waitFor('the typed draft stored', () => row(app) === `${typed}|draft_ready`);

  // Regenerate, confirmed: asked again in the last tone, and the suggestion replaces the text.
  await (await buttonNamed(session, 'Regenerate')).click();
  await (
    await waitFor('the question', async () =>
      (await session.findElements(By.xpath("//button[normalize-space()='Replace']"))).at(0),
    )
  ).click();
  assert.match(await settledEditor(session), /^Hi! Thanks for the note/);
  const again = await completions(app);
  assert.equal(again.length, before + 1);
  assert.match(JSON.parse(again.at(-1).body).messages[0].content, /friendly/i);

  // Triage marks the item, still listed and counted, as having a draft waiting.
  await closePanel(session);
  const pill = await waitFor('the pill', async () =>
    (
      await session.findElements(
        By.css(`.mention-card[data-mention-id="${ID}"] .mention-draft-pill`),
      )
    ).at(0),
  );
  assert.equal(await pill.getText(), 'Draft ready');

  // Emptied by the user, the mention is plain new again.
  await openPanel(session);
  await session.findElement(By.css('textarea.detail-reply')).clear();
  await session.findElement(By.css('textarea.detail-reply')).sendKeys(' ', Key.BACK_SPACE);
  await waitFor('the draft cleared', () => row(app) === '<none>|new');
});

test('a refused key and an absent server are said in the panel; the key is kept where only the keyring reads it', async (t) => {
  const app = await appWith({ draftingEnabled: 'true' });
  t.after(async () => {
    await run('secret-tool', ['clear', 'target', 'api-key.pellora-drafting']).catch(() => {});
    await app.stop();
  });
  const { session } = app;
  const KEY = 'sk-sandbox-3f9d2c7a1b';
  await app.sandbox.control('model', 'POST', 'key', { key: KEY });

  // The server wants a key and none is set: a line that says so, the chips still usable.
  await openPanel(session);
  await (await chip(session, 'Brief')).click();
  const error = await waitFor('the error line', async () =>
    (await session.findElements(By.css('.detail-drafting-error'))).at(0),
  );
  assert.match(await error.getText(), /did not accept the API key/);
  assert.match(await error.getAttribute('title'), /invalid_api_key/);
  assert.equal(await editorText(session), '');
  assert.equal(await (await chip(session, 'Brief')).getAttribute('aria-disabled'), null);
  await closePanel(session);

  // The key goes in through Settings and comes back out only through the keyring's own tool.
  await openView(session, 'Settings');
  const card = await waitFor('the drafting card', async () =>
    (await session.findElements(By.css('.drafting-card'))).at(0),
  );
  // Checking the server says the same before the key is there, and lists its model after.
  const checkLine = async () => card.findElement(By.css('.drafting-check')).getText();
  const checkServer = async () =>
    (await card.findElement(By.xpath(".//button[normalize-space()='Check the server']"))).click();
  await checkServer();
  await waitFor('the check to fail', async () =>
    /did not accept the API key/.test(await checkLine()),
  );
  await card.findElement(By.css('input.drafting-key')).sendKeys(KEY);
  await (await card.findElement(By.xpath(".//button[normalize-space()='Save key']"))).click();
  await waitFor('the key saved', async () =>
    (await card.findElement(By.css('.drafting-key-state')).getText()).startsWith('A key is saved'),
  );
  assert.equal(await card.findElement(By.css('input.drafting-key')).getAttribute('value'), '');
  await checkServer();
  await waitFor(
    'the model listed',
    async () => (await checkLine()) === 'The server answers with one model: pellora-sandbox-model.',
  );
  const { stdout } = await run('secret-tool', ['lookup', 'target', 'api-key.pellora-drafting'], {
    encoding: 'buffer',
  });
  assert.equal(stdout.toString('utf16le'), KEY);
  // Not in the page, not through the page's keychain commands, not in the store's file.
  const html = await session.executeScript('return document.documentElement.outerHTML');
  assert.ok(!html.includes(KEY));
  const read = await inPage(
    session,
    "return window.__PELLORA__.invoke('keychain_get', { service: 'pellora-drafting', user: 'api-key' });",
  );
  assert.ok(read.error, 'the page cannot read the drafting key');
  const dbBytes = readFileSync(join(app.config, 'com.pellora.desktop', 'pellora.db'));
  assert.ok(!dbBytes.includes(KEY));

  // With the key the server answers; the key travelled as a bearer token.
  await openView(session, 'Triage');
  await openPanel(session);
  await (await chip(session, 'Brief')).click();
  assert.equal(await settledEditor(session), 'Thanks, on it.');
  assert.equal((await completions(app)).at(-1).headers.authorization, `Bearer ${KEY}`);
  await closePanel(session);

  // A server that is not running: the address it tried, in words.
  await openView(session, 'Settings');
  const url = await waitFor('the address field', async () =>
    (await session.findElements(By.css('input.drafting-url'))).at(0),
  );
  await url.clear();
  await url.sendKeys('http://127.0.0.1:9/v1', Key.ENTER);
  await waitFor(
    'the address stored',
    () =>
      app.sql("select value from preferences where key = 'draftingBaseUrl'") ===
      'http://127.0.0.1:9/v1',
  );
  await openView(session, 'Triage');
  await openPanel(session);
  const kept = await editorText(session);
  // A panel opened afresh cannot tell the stored draft from one the user typed: it asks first.
  await (await chip(session, 'Formal')).click();
  await (
    await waitFor('the question', async () =>
      (await session.findElements(By.xpath("//button[normalize-space()='Replace']"))).at(0),
    )
  ).click();
  const line = await waitFor('the error line', async () =>
    (await session.findElements(By.css('.detail-drafting-error'))).at(0),
  );
  assert.equal(
    await line.getText(),
    'No drafting server answers at http://127.0.0.1:9/v1. Is it running?',
  );
  assert.equal(await editorText(session), kept);
});
