// Bridge round trips from the page: 10,000 sequential and 10,000 concurrent tiny calls.
import { launchApp, waitFor } from '../e2e/harness.mjs';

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
    const call = () => window.__PELLORA__.invoke('bench_ping', {}).catch(() => 0);
    (async () => {
      for (let i = 0; i < 200; i++) await call();
      let t = performance.now();
      for (let i = 0; i < n; i++) await call();
      const sequential = performance.now() - t;
      t = performance.now();
      await Promise.all(Array.from({ length: n }, call));
      const concurrent = performance.now() - t;
      done({ sequential, concurrent });
    })();
  `);
  const rate = (ms) => Math.round(N / (ms / 1000));
  console.log(`bridge: ${N} sequential calls in ${result.sequential.toFixed(0)} ms = ${rate(result.sequential)} calls/s`);
  console.log(`bridge: ${N} concurrent calls in ${result.concurrent.toFixed(0)} ms = ${rate(result.concurrent)} calls/s`);
} finally {
  await h.stop();
}
