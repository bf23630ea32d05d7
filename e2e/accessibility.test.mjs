// An accessibility audit of every view in the real window (axe-core run inside the page), and the
// layout edges a user meets at both window sizes: the Map's legend over no card, long connection
// labels cut before their button.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { By } from 'selenium-webdriver';
import { appWithSandbox, automate, inPage, sleep, waitFor, x11 } from './harness.mjs';

const axeSource = readFileSync(
  createRequire(import.meta.url).resolve('axe-core/axe.min.js'),
  'utf8',
);
const sizes = ['1280x800', '960x640'];

let run;
before(async () => {
  run = await appWithSandbox(['--approve']);
});
after(async () => {
  await x11('resize=1280x800').catch(() => {});
  await run?.stop();
});

const session = () => run.session;
const openView = async (label) => {
  await session()
    .findElement(By.xpath(`//nav//button[normalize-space()='${label}']`))
    .click();
};
// The frame on screen is the one audited: two animation frames after the last change.
const settle = () =>
  inPage(
    session(),
    'await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));',
  );

// Every rule axe runs by default; what fails the test is a serious or critical finding. The rest
// is printed, so a moderate finding is seen without stopping the build.
async function audit(t, view) {
  await settle();
  if (!(await session().executeScript('return typeof window.axe === "object";'))) {
    await session().executeScript(axeSource);
  }
  const outcome = await inPage(
    session(),
    `const result = await window.axe.run(document, { resultTypes: ['violations'] });
     return result.violations.map((v) => ({
       id: v.id,
       impact: v.impact,
       help: v.help,
       nodes: v.nodes.map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 160), summary: n.failureSummary })),
     }));`,
  );
  assert.ok(!('error' in outcome), `axe in ${view}: ${outcome.error}`);
  const found = outcome.value;
  const describe = (v) =>
    `${v.id} (${v.impact}): ${v.help}\n` +
    v.nodes.map((n) => `    ${n.target}\n      ${n.html}\n      ${n.summary}`).join('\n');
  for (const v of found.filter((v) => v.impact !== 'serious' && v.impact !== 'critical')) {
    t.diagnostic(`${view}: ${describe(v)}`);
  }
  const blocking = found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  assert.deepEqual(
    blocking.map((v) => v.id),
    [],
    `${view} has serious or critical accessibility violations:\n${blocking.map(describe).join('\n')}`,
  );
}

test('the first-run name prompt', async (t) => {
  await waitFor(
    'the name prompt',
    async () => (await session().findElements(By.css('.name-prompt-field'))).length === 1,
  );
  await audit(t, 'the name prompt');
});

test('Triage with items, and the detail panel open', async (t) => {
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  await run.restart();
  for (const id of ['slack', 'outlook', 'jira']) await automate(session(), 'connect', id);
  await openView('Triage');
  await waitFor(
    'the synced list',
    async () => (await session().findElements(By.css('.mention-card'))).length > 10,
    { timeout: 60000 },
  );
  await audit(t, 'Triage');

  await (await session().findElements(By.css('.mention-card')))[0].click();
  await session().findElement(By.css('[role="dialog"]'));
  await audit(t, 'the detail panel');
  await session().findElement(By.css('button[aria-label="Close"]')).click();
});

test('the Map', async (t) => {
  await openView('Map');
  await session().findElement(By.css('[data-testid="map-group"]'));
  await audit(t, 'the Map');
});

test('Settings', async (t) => {
  await openView('Settings');
  await waitFor(
    'the connected cards',
    async () =>
      (await session().findElements(By.css('.connection-card [title^="Connected"]'))).length === 3,
  );
  await audit(t, 'Settings');
});

// The rectangles of elements on screen, by CSS selector, as plain numbers.
const rects = (selector) =>
  session().executeScript(
    `return [...document.querySelectorAll(arguments[0])].map((e) => {
       const r = e.getBoundingClientRect();
       return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
     });`,
    selector,
  );
const overlaps = (a, b) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('the Map legend covers no card, scrolled or not, at either size', async () => {
  await openView('Map');
  await session().findElement(By.css('[data-testid="map-group"]'));
  for (const size of sizes) {
    await x11(`resize=${size}`);
    for (const place of ['top', 'middle', 'bottom']) {
      // Whatever scrolls the cards: the nearest ancestor of a card that scrolls.
      await session().executeScript(
        `let scroller = document.querySelector('[data-testid="map-card"]');
         while (scroller && !(scroller.scrollHeight > scroller.clientHeight &&
                /auto|scroll/.test(getComputedStyle(scroller).overflowY))) {
           scroller = scroller.parentElement;
         }
         scroller ??= document.scrollingElement;
         scroller.dataset.cardScroller = '';
         scroller.scrollTop = { top: 0, middle: scroller.scrollHeight / 2, bottom: scroller.scrollHeight }[arguments[0]];`,
        place,
      );
      await sleep(300);
      const [legend] = await rects('[data-testid="map-legend"]');
      const [scroller] = await rects('[data-card-scroller]');
      assert.ok(legend, 'the legend is shown');
      // Only the part of a card inside the scroller is on screen.
      const covered = (await rects('[data-testid="map-card"]'))
        .map((c) => ({
          ...c,
          top: Math.max(c.top, scroller.top),
          bottom: Math.min(c.bottom, scroller.bottom),
        }))
        .filter((c) => c.top < c.bottom && overlaps(c, legend));
      assert.deepEqual(covered, [], `at ${size}, scrolled to the ${place}`);
    }
  }
});

test('a long connection label ends before its button and reads whole on hover', async () => {
  await openView('Settings');
  for (const size of sizes) {
    await x11(`resize=${size}`);
    await sleep(300);
    const cards = await session().executeScript(
      `return [...document.querySelectorAll('.connection-card')].map((card) => {
         const label = card.querySelector('.connection-card-status > span:last-child');
         const button = card.querySelector('.connection-button');
         return {
           text: label.textContent,
           title: label.title,
           labelRight: label.getBoundingClientRect().right,
           buttonLeft: button.getBoundingClientRect().left,
           cut: label.scrollWidth > label.clientWidth,
         };
       });`,
    );
    for (const card of cards) {
      assert.ok(
        card.labelRight <= card.buttonLeft,
        `at ${size}: "${card.text}" runs under its button`,
      );
      assert.equal(card.title, card.text, `at ${size}: "${card.text}" has its whole text on hover`);
    }
    if (size === '960x640') {
      assert.ok(
        cards.some((c) => c.cut),
        'the sandbox account address is long enough to be cut at 960x640',
      );
    }
  }
});
