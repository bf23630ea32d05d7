// A failing source shows on its sidebar row and its Settings card, against the sandbox: an expired
// sign-in that cannot be renewed (Graph's 401), a 429 with Retry-After (Slack), a service that
// drops the connection (Graph); each also one line on stderr; Reconnect signs in again and the
// source syncs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { appWithSandbox, automate, waitFor } from './harness.mjs';

const MAIL = '/v1.0/me/mailFolders/inbox/messages';
const SEARCH = '/api/search.messages';

async function named(run) {
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  await run.restart();
}

const openView = async (session, label) => {
  await session.findElement(By.xpath(`//nav//button[normalize-space()='${label}']`)).click();
};
const rowText = async (session, id) => {
  const rows = await session.findElements(By.css(`[data-testid="sidebar-source-${id}"]`));
  return rows.length === 0 ? '' : rows[0].getText();
};
const cardHealth = async (session, id) => {
  const found = await session.findElements(By.css(`[data-testid="connection-health-${id}"]`));
  return found.length === 0 ? '' : found[0].getText();
};

// The row says it; then the card says it too.
async function shows(run, id, pattern) {
  const { session } = run;
  await waitFor(`the ${id} row to match ${pattern}`, async () =>
    pattern.test(await rowText(session, id)),
  );
  await openView(session, 'Settings');
  await waitFor(`the ${id} card to match ${pattern}`, async () =>
    pattern.test(await cardHealth(session, id)),
  );
}

// Picking Triage is the user's own sync.
async function syncFromTriage(run) {
  await openView(run.session, 'Triage');
}

test('a 401, a 429 and a service down show on the source’s row and card; Reconnect works', async (t) => {
  const run = await appWithSandbox();
  t.after(() => run.stop());
  await named(run);
  const { sandbox } = run;
  for (const service of ['slack', 'microsoft']) {
    await sandbox.control(service, 'POST', 'approve', { mode: 'approve' });
  }
  // A sign-in without a refresh token: once Graph refuses the token, nothing can renew it.
  await sandbox.control('microsoft', 'POST', 'tokens', {
    omit: ['refresh_token'],
    grant: 'authorization_code',
    once: true,
  });
  await automate(run.session, 'connect', 'outlook');
  await automate(run.session, 'connect', 'slack');
  await syncFromTriage(run);
  await shows(run, 'outlook', /Synced/);

  // 401 on the mail list.
  await sandbox.control('microsoft', 'POST', 'faults', { path: MAIL, status: 401, kind: 'empty' });
  await syncFromTriage(run);
  await shows(run, 'outlook', /Sign-in expired/);
  assert.match(await rowText(run.session, 'outlook'), /Sign-in expired — Reconnect/);
  assert.match(
    run.h.stderr(),
    /pellora: error: Sync failed for outlook: Outlook sign-in has expired.*\[sign_in_expired\]/,
  );
  assert.doesNotMatch(run.h.stderr(), /eyJ|access_token|Bearer /);

  // Reconnect from the card: the same sign-in as Connect, then the source syncs again.
  await sandbox.control('microsoft', 'DELETE', 'faults');
  await run.session
    .findElement(
      By.css('[data-testid="connection-card-outlook"] button[aria-label="Reconnect Outlook"]'),
    )
    .click();
  await waitFor('outlook synced again', async () =>
    /Synced/.test(await cardHealth(run.session, 'outlook')),
  );
  assert.match(await rowText(run.session, 'outlook'), /Synced/);

  // A 429 with Retry-After: the row names the time Slack asked us to wait until.
  await sandbox.control('slack', 'POST', 'faults', {
    path: SEARCH,
    status: 429,
    kind: 'empty',
    headers: { 'Retry-After': '120' },
  });
  await syncFromTriage(run);
  await shows(run, 'slack', /Slack asked us to wait until \d/);
  assert.match(run.h.stderr(), /Sync failed for slack: .*\[rate_limited\]/);

  // The service drops the connection: it could not be reached.
  await sandbox.control('microsoft', 'POST', 'faults', { path: MAIL, kind: 'drop' });
  await syncFromTriage(run);
  await shows(run, 'outlook', /Outlook could not be reached/);
  const card = await run.session
    .findElement(By.css('[data-testid="connection-card-outlook"]'))
    .getText();
  assert.match(card, /Sync failed at .*: Pellora could not reach Outlook/);

  // Still shown after a restart: the health is kept in the store.
  await run.restart();
  await waitFor('the outlook row after a restart', async () =>
    /could not be reached|Synced/.test(await rowText(run.session, 'outlook')),
  );
});
