// The store through the real bridge into the real file: 2,000 mention writes, one statement each
// (one after another, then three writers side by side), and the mention list of 2,000 rows, timed
// in the page.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, waitFor } from '../e2e/harness.mjs';

const N = 2000;
// The statement texts the UI's store sends.
const statements = JSON.parse(readFileSync(new URL('../ui/src/store/statements.json', import.meta.url), 'utf8'));
const SAVE_MENTION = statements.saveMention;

const h = await launchApp({ env: { XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'pellora-bench-')) } });
try {
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  await session.manage().setTimeouts({ script: 300000 });
  const r = await session.executeAsyncScript(
    `
    const [n, save, done] = arguments;
    const invoke = window.__PELLORA__.invoke;
    (async () => {
      const db = await invoke('plugin:sql|load', { db: 'sqlite:pellora.db' });
      const row = (i) => ['slack-' + i, 'slack', 'slack', 'Ada Lovelace', '#general',
        'Can you look at the numbers before the review?', 'Can you look at the numbers before the review?',
        'https://example.slack.com/archives/C1/p' + i, null, 'today', null, 'T' + (i % 50), null, 'new',
        new Date(Date.UTC(2024, 4, 1) + i * 1000).toISOString(), new Date().toISOString()];
      let t = performance.now();
      for (let i = 0; i < n; i++) await invoke('plugin:sql|execute', { db, query: save, values: row(i) });
      const writes = performance.now() - t;
      // Three connectors syncing side by side, each awaiting its own writes.
      t = performance.now();
      await Promise.all([0, 1, 2].map(async (c) => {
        for (let i = c; i < n; i += 3) await invoke('plugin:sql|execute', { db, query: save, values: row(i) });
      }));
      const sideBySide = performance.now() - t;
      const lists = [];
      for (let k = 0; k < 5; k++) {
        t = performance.now();
        const rows = await invoke('plugin:sql|select', { db, query: statements.listMentions, values: [] });
        lists.push(performance.now() - t);
        if (rows.length !== n) throw new Error('expected ' + n + ' rows, got ' + rows.length);
      }
      lists.sort((a, b) => a - b);
      done({ writes, sideBySide, list: lists[2] });
    })().catch((e) => done({ error: String(e) }));
  `,
    N,
    SAVE_MENTION,
  );
  if (r.error) throw new Error(r.error);
  console.log(`store: ${N} saveMention writes in ${r.writes.toFixed(0)} ms = ${Math.round(N / (r.writes / 1000))} rows/s`);
  console.log(`store: ${N} saveMention writes from three connectors side by side in ${r.sideBySide.toFixed(0)} ms = ${Math.round(N / (r.sideBySide / 1000))} rows/s`);
  console.log(`store: listMentions of ${N} rows in ${r.list.toFixed(1)} ms (median of 5)`);
} finally {
  await h.stop();
}
