// One sync of Slack and one of Outlook through the real app against the sandbox, 20 items each,
// Slack's user names resolved, written to the real file; then syncAll of the three connectors
// (Jira & Confluence through the token-exchange service) up to the mention list read back. Timed in
// the page; median of 7.
import { appWithSandbox, automate, inPage, storedToken } from '../e2e/harness.mjs';
import { figure, summary } from './figures.mjs';

const RUNS = 7;
const run = await appWithSandbox(['--approve']);
const { sandbox, session } = run;
try {
  const call = (op, ...args) => automate(session, op, ...args);
  await call('connect', 'slack');
  await call('connect', 'outlook');
  await call('connect', 'jira');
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
  // Jira and Confluence bring 20 each at most; top Jira up to a full page.
  for (let i = 0; i < 20; i++) await sandbox.control('atlassian', 'POST', 'items', { summary: `Follow-up ${i}` });
  const all = await inPage(
    session,
    `const times = []; let stored = 0;
     for (let i = 0; i < args[0]; i++) {
       const t = performance.now();
       stored = await window.__PELLORA_AUTOMATION__.syncAll();
       times.push(performance.now() - t);
     }
     return { times, stored };`,
    RUNS,
  );
  if ('error' in all) throw new Error(all.error);
  const sync = summary(all.value.times);
  Object.assign(all.value, sync);
  figure({ key: 'sync', label: 'One full sync of the three sandbox connectors', unit: 'ms', ours: sync, aim: '< 300 ms' });
  console.log(`connectors: syncAll of slack, outlook and jira to the reloaded list of ${all.value.stored} mentions in ${all.value.median.toFixed(1)} ms (median of ${RUNS}, best ${all.value.min.toFixed(1)} ms; aim under 300 ms)`);
} finally {
  await run.stop();
}
