// A service that accepts and never answers fills the host's network workers; the user's Dismiss, a
// store statement, still settles before any of those calls does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { inPage, launchApp, waitFor } from './harness.mjs';

// More than the network workers, so some calls also queue behind the hung ones.
const HUNG = 32;
const NETWORK_WORKERS = 16;

// Stands for a dead service: takes every connection and says nothing. The first call to give up
// on it (its time bound) releases everything, so a host that made the store wait behind the hung
// calls still finishes the test, just with the wrong order.
async function silentService() {
  const sockets = new Set();
  let released = false;
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    // Reads and drops the request, so a client that gives up is seen closing.
    socket.resume();
    socket.on('close', () => {
      sockets.delete(socket);
      if (!released) release();
    });
  });
  const release = () => {
    released = true;
    for (const s of sockets) s.resetAndDestroy();
    server.close();
  };
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/api/search.messages`,
    held: () => sockets.size,
    release,
  };
}

test('a service that never answers cannot hold up a store statement', async (t) => {
  const service = await silentService();
  t.after(() => service.release());
  const h = await launchApp();
  t.after(() => h.stop());
  await waitFor('the document', async () => (await h.session.getTitle()) === 'Pellora');
  await h.session.manage().setTimeouts({ script: 200000 });

  const started = await inPage(
    h.session,
    `const [url, count] = args;
     const invoke = window.__PELLORA__.invoke;
     const db = await invoke('plugin:sql|load', { db: 'sqlite:pellora.db' });
     const calls = [
       () => invoke('http_get_json', { url, bearerToken: 'xoxp-hung' }),
       () => invoke('http_post_json', { url, body: {} }),
       () => invoke('http_post_form', { url, form: { a: 'b' } }),
       () => invoke('http_request', { method: 'GET', url }),
     ];
     const hung = { settled: 0, outcomes: [] };
     hung.all = Promise.all(Array.from({ length: count }, (_, i) =>
       calls[i % calls.length]().then(
         (v) => { hung.settled += 1; hung.outcomes.push({ value: v }); },
         (e) => { hung.settled += 1; hung.outcomes.push({ error: String(e) }); })));
     window.__hungCalls = hung;
     return db;`,
    service.url,
    HUNG,
  );
  assert.deepEqual(started, { value: 'sqlite:pellora.db' });
  // Every network worker now sits in a call to the silent service.
  await waitFor('the network workers to hold the service', () => service.held() >= NETWORK_WORKERS);

  // What Dismiss sends.
  const dismiss = await inPage(
    h.session,
    `const before = performance.now();
     const done = await window.__PELLORA__.invoke('plugin:sql|execute', {
       db: 'sqlite:pellora.db',
       query: 'UPDATE mentions SET status = ?, updated_at = ? WHERE id = ?',
       values: ['done', new Date().toISOString(), 'slack-C1-1700000000.000100'],
     });
     return { done, ms: performance.now() - before, hungSettled: window.__hungCalls.settled };`,
  );
  assert.ok(!('error' in dismiss), dismiss.error);
  t.diagnostic(
    `store statement behind ${HUNG} hung calls settled in ${dismiss.value.ms.toFixed(1)} ms`,
  );
  assert.equal(dismiss.value.done[0], 0);
  assert.equal(dismiss.value.hungSettled, 0, 'the store statement settled before any hung call');

  // The service goes away: every hung call settles once, as a failure to reach it.
  service.release();
  const hung = await inPage(
    h.session,
    `await window.__hungCalls.all;
     return { settled: window.__hungCalls.settled, outcomes: window.__hungCalls.outcomes };`,
  );
  assert.equal(hung.value.settled, HUNG);
  for (const outcome of hung.value.outcomes) {
    assert.ok('error' in outcome, JSON.stringify(outcome));
    assert.ok(
      outcome.error.startsWith(`error sending request for url (${service.url})`),
      outcome.error,
    );
  }
  assert.equal(h.app.exitCode, null, `the host is alive: ${h.stderr()}`);
});
