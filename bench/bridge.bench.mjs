// Bridge round trips from the page: 10,000 sequential and 10,000 concurrent tiny calls, each batch
// run several times.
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
      for (let i = 0; i < 200; i++) await call();
      const sequential = [];
      const concurrent = [];
      for (let r = 0; r < runs; r++) {
        let t = performance.now();
        for (let i = 0; i < n; i++) await call();
        sequential.push(performance.now() - t);
        t = performance.now();
        await Promise.all(Array.from({ length: n }, call));
        concurrent.push(performance.now() - t);
      }
      done({ sequential, concurrent });
    })();
  `);
  const rate = (ms) => Math.round(N / (ms / 1000));
  for (const kind of ['sequential', 'concurrent']) {
    const s = summary(result[kind]);
    console.log(`bridge: ${N} ${kind} calls in ${spread(s, 0)} ms = ${rate(s.median)} calls/s`);
    figure({ key: `bridge-${kind}`, label: `Bridge, ${N} ${kind} calls`, unit: 'ms', ours: s });
  }
} finally {
  await h.stop();
}
