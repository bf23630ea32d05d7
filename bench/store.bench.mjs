// The store through the real bridge into the real file: 2,000 mention writes, one statement each
// (one after another, then three writers side by side), and the mention list of 2,000 rows, timed
// in the page, each several times.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, waitFor } from '../e2e/harness.mjs';
import { figure, mentionRow, RUNS, spread, statements, summary } from './figures.mjs';

const N = 2000;
const rows = Array.from({ length: N }, (_, i) => mentionRow(i));

const h = await launchApp({ env: { XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'pellora-bench-')) } });
try {
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  await session.manage().setTimeouts({ script: 300000 });
  const r = await session.executeAsyncScript(
    `
    const [rows, save, list, runs, done] = arguments;
    const n = rows.length;
    const invoke = window.__PELLORA__.invoke;
    (async () => {
      const db = await invoke('plugin:sql|load', { db: 'sqlite:pellora.db' });
      const writes = [], sideBySide = [], lists = [];
      for (let r = 0; r < runs; r++) {
        let t = performance.now();
        for (let i = 0; i < n; i++) await invoke('plugin:sql|execute', { db, query: save, values: rows[i] });
        writes.push(performance.now() - t);
        // Three connectors syncing side by side, each awaiting its own writes.
        t = performance.now();
        await Promise.all([0, 1, 2].map(async (c) => {
          for (let i = c; i < n; i += 3) await invoke('plugin:sql|execute', { db, query: save, values: rows[i] });
        }));
        sideBySide.push(performance.now() - t);
        t = performance.now();
        const listed = await invoke('plugin:sql|select', { db, query: list, values: [] });
        lists.push(performance.now() - t);
        if (listed.length !== n) throw new Error('expected ' + n + ' rows, got ' + listed.length);
      }
      done({ writes, sideBySide, lists });
    })().catch((e) => done({ error: String(e) }));
  `,
    rows,
    statements.saveMention,
    statements.listMentions,
    RUNS,
  );
  if (r.error) throw new Error(r.error);
  const rate = (s) => Math.round(N / (s.median / 1000));
  const writes = summary(r.writes);
  const sideBySide = summary(r.sideBySide);
  const list = summary(r.lists);
  console.log(`store: ${N} saveMention writes in ${spread(writes, 0)} ms = ${rate(writes)} rows/s`);
  console.log(`store: ${N} saveMention writes from three connectors side by side in ${spread(sideBySide, 0)} ms = ${rate(sideBySide)} rows/s`);
  console.log(`store: listMentions of ${N} rows in ${spread(list)} ms`);
  figure({ key: 'store-writes', label: `Store, ${N} writes one after another`, unit: 'ms', ours: writes });
  figure({ key: 'store-writes-3', label: `Store, ${N} writes from three writers`, unit: 'ms', ours: sideBySide });
  figure({ key: 'store-list', label: `Store, list of ${N} mentions`, unit: 'ms', ours: list });
} finally {
  await h.stop();
}
