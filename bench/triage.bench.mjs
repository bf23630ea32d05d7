// Triage with 2,000 stored mentions in the real web view: from the click on the sidebar's Triage
// item (coming from Settings, then from Map, in turn) to the frame after the DOM holds the list as
// far as the window shows it, and on to the frame after it holds all 2,000 cards (the view adds
// cards beyond the first screenful in chunks after paint).
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, waitFor, inPage } from '../e2e/harness.mjs';
import { figure, fillStore, RUNS, spread, summary } from './figures.mjs';

const N = 2000;
const config = mkdtempSync(join(tmpdir(), 'pellora-bench-triage-'));
await fillStore(config, N);

const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
try {
  const { session } = h;
  await session.manage().setTimeouts({ script: 120000 });
  await waitFor(
    'Triage with the stored list',
    async () =>
      (await session.executeScript('return document.querySelectorAll(".mention-card").length')) ===
      N,
    { timeout: 60000 },
  );
  const r = await inPage(
    session,
    `const [runs, n] = args;
     const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
     // A task queued from inside a frame's callbacks runs once that frame has been painted.
     const afterPaint = () => new Promise((r) => requestAnimationFrame(() => {
       const c = new MessageChannel(); c.port1.onmessage = () => r(); c.port2.postMessage(null); }));
     const nav = (label) => [...document.querySelectorAll('.nav-item')].find((b) => b.textContent.includes(label));
     const cards = () => document.querySelectorAll('.triage-view .mention-card');
     const listed = () => cards().length === n;
     // The cards reach the bottom of the window (or the list ends above it).
     const screenful = () => {
       const all = cards();
       return all.length === n || (all.length > 0 && all[all.length - 1].getBoundingClientRect().top >= innerHeight);
     };
     // Resolves as soon as a change to the document makes \`test\` true, before any frame can pass
     // unseen (polling with timers let a frame, and the work queued after it, go by first).
     const domHolds = (test) => new Promise((resolve) => {
       if (test()) return resolve();
       const watch = new MutationObserver(() => {
         if (test()) { watch.disconnect(); resolve(); }
       });
       watch.observe(document.body, { childList: true, subtree: true });
     });
     const settle = () => new Promise((r) => setTimeout(r, 600));
     const times = { Settings: [], Map: [], complete: [] };
     for (let i = 0; i < runs * 2; i++) {
       const from = i % 2 ? 'Map' : 'Settings';
       nav(from).click();
       await frame(); await frame(); await settle();
       if (listed()) throw new Error('the list is still shown on ' + from);
       const t = performance.now();
       nav('Triage').click();
       await domHolds(screenful);
       await afterPaint();
       times[from].push(performance.now() - t);
       await domHolds(listed);
       await afterPaint();
       times.complete.push(performance.now() - t);
       // The reload and the Triage sync that the click starts finish before the next run.
       await settle();
     }
     return times;`,
    RUNS,
    N,
  );
  if ('error' in r) throw new Error(r.error);
  const all = summary([...r.value.Settings, ...r.value.Map]);
  console.log(
    `triage: ${N} mentions drawn after the click in ${spread(all)} ms; from Settings ${spread(summary(r.value.Settings))}, ` +
      `from Map ${spread(summary(r.value.Map))} (aim under 100 ms)`,
  );
  const complete = summary(r.value.complete);
  console.log(`triage: all ${N} cards in the document and painted after ${spread(complete)} ms`);
  figure({
    key: 'triage',
    label: `Triage drawn, ${N} mentions`,
    unit: 'ms',
    ours: all,
    aim: '< 100 ms',
  });
  figure({
    key: 'triage-complete',
    label: `Triage, all ${N} cards in`,
    unit: 'ms',
    ours: complete,
  });
} finally {
  await h.stop();
}
