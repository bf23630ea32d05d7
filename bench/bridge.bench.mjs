// Bridge round trips from the page: 10,000 sequential and 10,000 concurrent tiny calls, and 10,000
// store reads in flight at once (each answered from a worker), each batch run several times.
import { launchApp, waitFor } from '../e2e/harness.mjs';
import { figure, RUNS, spread, summary } from './figures.mjs';

const N = 10000;
const h = await launchApp();
try {
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  await session.manage().setTimeouts({ script: 120000 });
  // An unknown name crosses the whole bridge (message, dispatch, reply envelope) and does no work.
  const result = await session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const n = ${N};
    const runs = ${RUNS};
    const call = () => window.__PELLORA__.invoke('bench_ping', {}).catch(() => 0);
    (async () => {
      const db = await window.__PELLORA__.invoke('plugin:sql|load', { db: 'sqlite:pellora.db' });
      const select = () =>
        window.__PELLORA__.invoke('plugin:sql|select', { db, query: 'select 1', values: [] });
      for (let i = 0; i < 200; i++) await call();
      const sequential = [];
      const concurrent = [];
      const inflight = [];
      for (let r = 0; r < runs; r++) {
        let t = performance.now();
        for (let i = 0; i < n; i++) await call();
        sequential.push(performance.now() - t);
        t = performance.now();
        await Promise.all(Array.from({ length: n }, call));
        concurrent.push(performance.now() - t);
        t = performance.now();
        await Promise.all(Array.from({ length: n }, select));
        inflight.push(performance.now() - t);
      }
      done({ sequential, concurrent, inflight });
    })();
  `);
  const rate = (ms) => Math.round(N / (ms / 1000));
  const labels = {
    sequential: `${N} sequential calls`,
    concurrent: `${N} concurrent calls`,
    inflight: `${N} store reads in flight`,
  };
  for (const kind of ['sequential', 'concurrent', 'inflight']) {
    const s = summary(result[kind]);
    console.log(`bridge: ${labels[kind]} in ${spread(s, 0)} ms = ${rate(s.median)} calls/s`);
    figure({ key: `bridge-${kind}`, label: `Bridge, ${labels[kind]}`, unit: 'ms', ours: s });
  }
} finally {
  await h.stop();
}
