// The bridge under load from the real page: thousands of mixed calls, some answered by workers,
// some on the main loop, some large; each settles once and the host lives on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appWithSandbox, inPage, sandboxPorts } from './harness.mjs';

const CALLS = 8000;
// Calls kept in flight side by side. A few dozen leave the main loop idle enough to answer each
// one while its worker is still finishing, the interleaving that used to crash the host; a burst
// of thousands queues the answers instead and hides it, so the test keeps lanes busy, not a burst.
const LANES = 50;
const MATCHES = 100000;

test('thousands of mixed calls in flight each settle once, and the host survives', async (t) => {
  const app = await appWithSandbox();
  t.after(() => app.stop());
  // A search as large as a busy workspace can answer, through the HTTP bridge.
  const matches = Array.from({ length: MATCHES }, (_, i) => ({ ts: `${1700000000 + i}.000100` }));
  await app.sandbox.control('slack', 'POST', 'faults', {
    path: '/api/search.messages',
    body: JSON.stringify({ ok: true, messages: { total: MATCHES, matches } }),
  });

  const outcome = await inPage(
    app.session,
    `const [calls, lanesCount, url, size] = args;
     const invoke = window.__PELLORA__.invoke;
     const db = await invoke('plugin:sql|load', { db: 'sqlite:pellora.db' });
     let settled = 0;
     const once = (p) => p.then((v) => { settled += 1; return v; }, (e) => { settled += 1; throw e; });
     const kinds = [
       () => invoke('plugin:sql|select', { db, query: 'select 1 as one', values: [] })
         .then((rows) => rows.length === 1 && rows[0].one === 1),
       () => invoke('keychain_get', { service: 'pellora-e2e-load', account: 'oauth-token' })
         .then((v) => v === null),
       () => invoke('plugin:notification|is_permission_granted', {}).then((v) => v === true),
       () => invoke('no_such_command', {}).then(() => false, (e) => typeof e === 'string'),
     ];
     const lanes = [];
     let next = 0;
     let good = 0;
     let total = 0;
     for (let lane = 0; lane < lanesCount; lane++) {
       lanes.push((async () => {
         while (next < calls) {
           const i = next++;
           const call = i % 1000 === 999
             ? invoke('http_get_json', { url, bearerToken: 'xoxp-load' })
                 .then((v) => v.messages.matches.length === size)
             : kinds[i % kinds.length]();
           total += 1;
           if (await once(call).catch(() => false)) good += 1;
         }
       })());
     }
     await Promise.all(lanes);
     return { total, settled, good };`,
    CALLS,
    LANES,
    `http://127.0.0.1:${sandboxPorts.slack}/api/search.messages?query=load`,
    MATCHES,
  );
  assert.ok(!('error' in outcome), outcome.error);
  const { total, settled, good } = outcome.value;
  assert.equal(settled, total, 'every call settles exactly once');
  assert.equal(good, total, 'every call answers what its command answers');
  assert.equal(app.h.app.exitCode, null, `the host is alive: ${app.h.stderr()}`);
  assert.equal(app.h.app.signalCode, null);
  // And still answers.
  const after = await inPage(
    app.session,
    `return window.__PELLORA__.invoke('no_such_command', {}).catch((e) => e);`,
  );
  assert.match(after.value, /no_such_command/);
});
