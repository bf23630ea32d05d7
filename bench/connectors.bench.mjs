// One sync of Slack and one of Outlook through the real app against the sandbox's whole fixtures
// (more than one page of each: Slack's search in pages of 100, Graph's in pages of 50), Slack's
// user names resolved, written to the real file; then syncAll of the three connectors (Jira &
// Confluence through the token-exchange service, every site, more than one page of Jira's search)
// up to the mention list read back. Timed in the page; median of 7.
import { appWithSandbox, automate, inPage } from '../e2e/harness.mjs';
import { figure, summary } from './figures.mjs';

const RUNS = 7;
const run = await appWithSandbox(['--approve']);
const { sandbox, session } = run;
try {
  const call = (op, ...args) => automate(session, op, ...args);
  await call('connect', 'slack');
  await call('connect', 'outlook');
  await call('connect', 'jira');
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
  // Past one page of Jira's search (50) on the first site.
  for (let i = 0; i < 10; i++) await sandbox.control('atlassian', 'POST', 'items', { summary: `Follow-up ${i}` });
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
