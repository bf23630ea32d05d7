// The page stays ours: links meant for a browser go through open_url, navigation elsewhere is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { launchApp, sleep, waitFor } from './harness.mjs';

// Records what the page logs as an error, and adds one link per case to the document.
const setupScript = `
  window.__logged = [];
  console.error = (...parts) => window.__logged.push(parts.map(String).join(' '));
  for (const [id, href, target, handled] of arguments[0]) {
    const a = document.createElement('a');
    a.id = id;
    a.href = href;
    a.textContent = id;
    if (target) a.target = target;
    if (handled) a.addEventListener('click', (e) => e.preventDefault());
    document.body.append(a);
  }
  window.__e2eMarker = 7;
`;

test('link clicks become open_url calls and navigation away is blocked', async (t) => {
  const h = await launchApp();
  t.after(() => h.stop());
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  const start = await session.getCurrentUrl();
  assert.match(start, /^pellora:\/\/localhost\//);

  await session.executeScript(setupScript, [
    ['blank', 'https://example.com/blank', '_blank', false],
    ['handled', 'https://example.com/handled', '_blank', true],
    ['plain', 'https://example.com/plain', '', false],
    ['file', 'file:///etc/passwd', '_blank', false],
  ]);
  const logged = () => session.executeScript('return window.__logged');

  // A link for a new window is handed to open_url, whose permission check rules on it.
  await session.findElement(By.id('blank')).click();
  await waitFor('the open_url refusal', async () => (await logged()).length > 0);
  assert.deepEqual(await logged(), [
    'Opening a link failed: Not allowed to open url https://example.com/blank',
  ]);

  // A click the page handled itself, and schemes no browser should get, are left alone.
  await session.findElement(By.id('handled')).click();
  await session.findElement(By.id('file')).click();
  // A plain link is an ordinary navigation, which the policy refuses: the document stays.
  await session.findElement(By.id('plain')).click();
  await session.executeScript("location.href = 'https://example.com/assigned';");
  await sleep(500);
  assert.equal(await session.getCurrentUrl(), start);
  assert.equal(await session.executeScript('return window.__e2eMarker'), 7);
  assert.equal((await logged()).length, 1);
  assert.match(h.stderr(), /navigation away from the application was blocked/);
});
