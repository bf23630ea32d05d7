// One sync of Slack and one of Outlook through the real app against the sandbox: 20 items each,
// Slack's user names resolved, written to the real file. Timed in the page; median of 7.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, startSandbox, inPage, waitFor, storedToken, forgetToken } from '../e2e/harness.mjs';

const RUNS = 7;
const sandbox = await startSandbox(['--approve']);
const h = await launchApp({ env: { XDG_CONFIG_HOME: mkdtempSync(join(tmpdir(), 'pellora-bench-')) } });
try {
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  await session.manage().setTimeouts({ script: 120000 });
  const call = async (op, ...args) => {
    const r = await inPage(session, `return window.__PELLORA_AUTOMATION__[args[0]](...args.slice(1));`, op, ...args);
    if ('error' in r) throw new Error(`${op}: ${r.error}`);
    return r.value;
  };
  await call('connect', 'slack');
  await call('connect', 'outlook');
  // Top both services up to a full page of 20 items.
  const me = (await storedToken('slack')).userId;
  const others = ['U04DNR7XK1P', 'U05A1TLB3HC', 'U03PRX2WQ8N'];
  for (let i = 0; i < 20; i++) {
    await sandbox.control('slack', 'POST', 'items', {
      channel: 'C05B2N7LQ3H', user: others[i % others.length], text: `<@${me}> and <@${others[(i + 1) % others.length]}>: item ${i}`,
    });
    await sandbox.control('microsoft', 'POST', 'items', {
      subject: `Status ${i}`, from: { name: 'Ana Sousa', address: 'ana.sousa@fabrikam.example' }, bodyPreview: `Item ${i}`,
    });
  }
  for (const id of ['slack', 'outlook']) {
    const r = await inPage(
      session,
      `const [id, runs] = args; const times = []; let items = 0;
       for (let i = 0; i < runs; i++) {
         const t = performance.now();
         items = await window.__PELLORA_AUTOMATION__.sync(id);
         times.push(performance.now() - t);
       }
       times.sort((a, b) => a - b);
       return { median: times[runs >> 1], min: times[0], items };`,
      id,
      RUNS,
    );
    if ('error' in r) throw new Error(r.error);
    const { median, min, items } = r.value;
    console.log(`connectors: one ${id} sync of ${items} items in ${median.toFixed(1)} ms (median of ${RUNS}, best ${min.toFixed(1)} ms; aim under 150 ms)`);
  }
} finally {
  await h.stop();
  await sandbox.stop();
  await forgetToken('slack');
  await forgetToken('outlook');
}
