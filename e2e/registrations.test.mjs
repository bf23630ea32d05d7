// A person's own app registrations and the providers' rules as they stand: each source connected
// through a registration entered in Settings, only Slack's exchange allowed from the page, Confluence
// replies on the current API with an old grant asked to reconnect, Slack's search tier met by a
// burst of syncs, and the registration guide checked against what Settings shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { By } from 'selenium-webdriver';
import {
  automate,
  automation,
  closePanel,
  inPage,
  namedAppWithSandbox,
  openPanelOn,
  openView,
  ownAtlassianApp,
  storedToken,
  waitFor,
} from './harness.mjs';

// The sandbox's second registrations: the apps a person's organisation registered itself.
const own = {
  slack: { clientId: '20000000000011.30000000000012' },
  outlook: {
    clientId: '0b7c3f5e-2a4d-4e6f-8a9b-1c2d3e4f5a6b',
    tenant: '5f1c8a2e-3b4d-4c6e-9f0a-1b2c3d4e5f60',
  },
  jira: { clientId: ownAtlassianApp },
};
const names = { slack: 'Slack', outlook: 'Outlook', jira: 'Jira & Confluence' };

const browserLog = () => {
  const file = join(process.env.XDG_RUNTIME_DIR, 'test-browser.log');
  return existsSync(file) ? readFileSync(file, 'utf8') : '';
};
const lastOpened = (path) =>
  new URL(
    browserLog()
      .split('\n')
      .filter((l) => l.includes(path))
      .at(-1),
  );

let run;
let sandbox;
let sql;
let session;
before(async () => {
  run = await namedAppWithSandbox(['--approve']);
  ({ sandbox, sql, session } = run);
  await openView(session, 'Settings');
});
after(() => run?.stop());

const byTestId = (id) => session.findElement(By.css(`[data-testid="${id}"]`));
const cardText = async (id) => (await byTestId(`connection-card-${id}`)).getText();

async function openRegistration(id) {
  const toggle = await byTestId(`registration-${id}-toggle`);
  if ((await toggle.getAttribute('aria-expanded')) !== 'true') await toggle.click();
}

async function fill(testId, value) {
  const field = await byTestId(testId);
  await field.clear();
  if (value) await field.sendKeys(value);
}

async function saveRegistration(id, { clientId, tenant, tokenExchangeUrl }) {
  await openRegistration(id);
  await fill(`registration-${id}-client-id`, clientId);
  if (tenant !== undefined) await fill(`registration-${id}-tenant`, tenant);
  if (tokenExchangeUrl !== undefined) {
    await fill(`registration-${id}-token-exchange-url`, tokenExchangeUrl);
  }
  await (await byTestId(`registration-${id}-save`)).click();
}

async function connectFromCard(id) {
  await (
    await (
      await byTestId(`connection-card-${id}`)
    ).findElement(By.css(`button[aria-label="Connect ${names[id]}"]`))
  ).click();
  await waitFor(`${id} connected`, async () => /Connected as /.test(await cardText(id)), {
    timeout: 60000,
  });
}

test('each source connects through the app registration a person entered in Settings', async () => {
  await sandbox.reset();
  // A client id of the wrong form is refused in words and nothing is kept.
  await saveRegistration('slack', { clientId: '12345' });
  await waitFor('the refusal', async () =>
    (await (await session.findElement(By.id('registration-slack'))).getText()).includes(
      'A Slack client ID is two numbers joined by a dot',
    ),
  );
  assert.equal(
    await (await byTestId('registration-slack-client-id')).getAttribute('aria-invalid'),
    'true',
  );
  assert.equal(sql("select count(*) from preferences where key like 'registration.%'"), '0');

  own.jira.tokenExchangeUrl = await sandbox.ownTokenExchange();
  for (const id of ['slack', 'outlook', 'jira']) {
    await saveRegistration(id, own[id]);
    await waitFor(`${id} saved`, async () =>
      (await (await byTestId(`registration-${id}-notice`)).getText()).startsWith('Saved.'),
    );
    await connectFromCard(id);
    assert.notEqual(await storedToken(id), null, `${id} token stored`);
  }

  // Slack: the person's app, the desktop redirect on localhost, only the scopes the calls use,
  // and the code exchanged by the page itself.
  const slackAuthorize = lastOpened('/oauth/v2/authorize');
  assert.equal(slackAuthorize.searchParams.get('client_id'), own.slack.clientId);
  assert.equal(slackAuthorize.searchParams.get('redirect_uri'), 'http://localhost:17652/callback');
  assert.equal(
    slackAuthorize.searchParams.get('user_scope'),
    'search:read,users:read,chat:write,mpim:read',
  );
  const exchange = (await sandbox.requests('slack'))
    .filter((r) => r.path.startsWith('/api/oauth.v2.access'))
    .at(-1);
  assert.equal(exchange.headers.origin, 'pellora://localhost');
  assert.equal(new URLSearchParams(exchange.body).get('client_id'), own.slack.clientId);

  // Outlook: the single-tenant app signs in at its own directory.
  const outlookAuthorize = lastOpened('/oauth2/v2.0/authorize');
  assert.equal(outlookAuthorize.pathname, `/${own.outlook.tenant}/oauth2/v2.0/authorize`);
  assert.equal(outlookAuthorize.searchParams.get('client_id'), own.outlook.clientId);

  // Jira & Confluence: the code went to the person's token-exchange service, which added its app.
  const tokenCall = (await sandbox.requests('atlassian'))
    .filter((r) => r.path === '/oauth/token')
    .at(-1);
  assert.equal(JSON.parse(tokenCall.body).client_id, ownAtlassianApp);
  assert.match(lastOpened('/authorize').searchParams.get('scope'), /write:comment:confluence/);

  // Back to the build's registration: the connected source is disconnected first, after asking.
  await (await byTestId('registration-slack-reset')).click();
  await waitFor('the question', async () =>
    /disconnects it/.test(await (await byTestId('registration-slack-confirm-line')).getText()),
  );
  assert.notEqual(await storedToken('slack'), null, 'nothing happens before the answer');
  await (await byTestId('registration-slack-confirm')).click();
  await waitFor('slack disconnected', async () =>
    (await cardText('slack')).includes('Not connected'),
  );
  assert.equal(await storedToken('slack'), null);
  // The registration goes once the disconnect is done: the notice says so when both are.
  await waitFor('the built-in registration back', async () =>
    /signs in through the built-in registration again/.test(
      await (await byTestId('registration-slack-notice')).getText(),
    ),
  );
  assert.equal(sql("select count(*) from preferences where key = 'registration.slack'"), '0');
});

test('only Slack form posts cross from the page; every other provider call sent by the page fails', async () => {
  const outcome = await inPage(
    session,
    `const [urls] = args;
     const attempt = (url, init) => fetch(url, init).then((r) => r.status, () => 'blocked');
     return {
       slackForm: await attempt(urls.slack + '/api/oauth.v2.access', {
         method: 'POST',
         headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
         body: 'client_id=1.2&code=x',
       }),
       slackBearer: await attempt(urls.slack + '/api/search.messages?query=x', {
         headers: { Authorization: 'Bearer xoxp-1' },
       }),
       graph: await attempt(urls.microsoft + '/v1.0/me/messages'),
       microsoftToken: await attempt(urls.microsoft + '/common/oauth2/v2.0/token', {
         method: 'POST',
         headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
         body: 'grant_type=authorization_code&code=x',
       }),
       atlassian: await attempt(urls.atlassian + '/oauth/token/accessible-resources'),
       tokenExchange: await attempt(urls.exchange + '/jira/token', {
         method: 'POST',
         headers: { 'Content-Type': 'application/json' },
         body: '{}',
       }),
     };`,
    {
      slack: 'http://127.0.0.1:17701',
      microsoft: 'http://127.0.0.1:17702',
      atlassian: 'http://127.0.0.1:17703',
      exchange: 'http://127.0.0.1:17704',
    },
  );
  assert.ok('value' in outcome, JSON.stringify(outcome));
  const { slackForm, ...others } = outcome.value;
  // Slack answers a simple form post to any origin (here with its refusal of the made-up code).
  assert.equal(typeof slackForm, 'number');
  for (const [call, result] of Object.entries(others)) assert.equal(result, 'blocked', call);
});

test('an old Jira & Confluence grant is asked to reconnect, the typed reply kept; once reconnected it lands as a footer comment', async () => {
  await sandbox.reset();
  await sandbox.control('atlassian', 'POST', 'approve', { mode: 'approve' });
  await automate(session, 'connect', 'jira');
  await automate(session, 'sync', 'jira');
  const mention = sql(
    "select id from mentions where id like 'jira-%-comment-%' and status = 'new' limit 1",
  );
  assert.ok(mention, 'a Confluence comment that mentions the user');

  // The grant as a sign-in made before replies needed the comment scope left it.
  const record = await storedToken('jira');
  record.scope = record.scope
    .split(' ')
    .filter((s) => s !== 'write:comment:confluence')
    .join(' ');
  const stored = await inPage(
    session,
    `return window.__PELLORA__.invoke('keychain_set',
       { service: 'pellora-jira', account: 'oauth-token', secret: args[0] });`,
    JSON.stringify(record),
  );
  assert.ok(!('error' in stored), JSON.stringify(stored));
  await sandbox.control('atlassian', 'DELETE', 'requests');

  // The person writes a reply in the panel and sends it.
  const typed = 'Thanks — I will update the page tomorrow.';
  let panel = await openPanelOn(session, mention);
  await panel.findElement(By.css('textarea')).sendKeys(typed);
  await panel.findElement(By.xpath(".//button[normalize-space()='Send reply']")).click();
  const alert = await waitFor('the failure', async () =>
    (await panel.findElements(By.css('[role="alert"]'))).at(0),
  );
  assert.match(await alert.getText(), /Connect Jira & Confluence again to reply on Confluence/);
  assert.equal(await panel.findElement(By.css('textarea')).getAttribute('value'), typed);
  const [status, draft] = sql(
    `select status, draft_reply from mentions where id = '${mention}'`,
  ).split('|');
  assert.equal(status, 'new');
  assert.equal(draft, typed);
  assert.equal(
    sql("select failure_code from sync_health where connector_id = 'jira'"),
    'missing_scope',
  );
  assert.ok(
    !(await sandbox.requests('atlassian')).some(
      (r) => r.method === 'POST' && /comment/.test(r.path),
    ),
    'nothing was posted',
  );

  // The source says so on its card, with the way out: a new sign-in.
  await closePanel(session, panel);
  await openView(session, 'Settings');
  const reconnect = await waitFor('Reconnect on the card', async () =>
    (
      await (
        await byTestId('connection-card-jira')
      ).findElements(By.xpath(".//button[normalize-space()='Reconnect']"))
    ).at(0),
  );
  await reconnect.click();
  await waitFor(
    'the new sign-in',
    async () => (await storedToken('jira'))?.scope?.includes('write:comment:confluence'),
    { timeout: 60000 },
  );

  // The kept reply goes out as it was typed.
  panel = await openPanelOn(session, mention);
  assert.equal(await panel.findElement(By.css('textarea')).getAttribute('value'), typed);
  await panel.findElement(By.xpath(".//button[normalize-space()='Send reply']")).click();
  const posted = await waitFor('a v2 footer comment', async () =>
    (await sandbox.requests('atlassian'))
      .filter((r) => r.method === 'POST' && r.path.endsWith('/wiki/api/v2/footer-comments'))
      .at(-1),
  );
  assert.equal(JSON.parse(posted.body).parentCommentId, mention.split('-').at(-1));
  await waitFor(
    'the mention done',
    async () => sql(`select status from mentions where id = '${mention}'`) === 'done',
  );
});

test("a burst of syncs meets Slack's search tier, and the source says when it will try again", async () => {
  await sandbox.reset();
  await sandbox.control('slack', 'POST', 'approve', { mode: 'approve' });
  await automate(session, 'connect', 'slack');
  await sandbox.control('slack', 'POST', 'limits', { 'search.messages': { perMinute: 3 } });
  // As a person entering Triage again and again: every source synced and its health kept.
  for (let i = 0; i < 4; i++) await automation(session, 'syncAll');
  const searches = (await sandbox.requests('slack')).filter((r) =>
    r.path.startsWith('/api/search.messages'),
  );
  assert.ok(searches.length > 3, `${searches.length} searches`);
  const [kind, retryAt] = sql(
    "select failure_kind, retry_at from sync_health where connector_id = 'slack'",
  ).split('|');
  assert.equal(kind, 'waiting');
  assert.ok(Date.parse(retryAt) > Date.now(), retryAt);
  await openView(session, 'Settings');
  await waitFor('the card to say when', async () =>
    /Slack asked us to wait until \d/.test(await cardText('slack')),
  );
});

test("the registration guide's values are the ones Settings shows", async () => {
  const guide = readFileSync(
    fileURLToPath(new URL('../docs/registering-apps.md', import.meta.url)),
    'utf8',
  );
  const section = (title) => {
    const start = guide.indexOf(`\n## ${title}`);
    assert.ok(start >= 0, `a section on ${title}`);
    const end = guide.indexOf('\n## ', start + 1);
    return guide.slice(start, end < 0 ? undefined : end);
  };
  await openView(session, 'Settings');
  const sections = { slack: 'Slack', outlook: 'Microsoft', jira: 'Atlassian' };
  for (const [id, title] of Object.entries(sections)) {
    await openRegistration(id);
    const text = section(title);
    const redirect = await (await byTestId(`registration-${id}-redirect`)).getAttribute('value');
    assert.ok(text.includes(`\`${redirect}\``), `${title}: the guide names ${redirect}`);
    const scopes = await (await byTestId(`registration-${id}-scopes`)).getAttribute('value');
    for (const scope of scopes.split(/[\s,]+/).filter(Boolean)) {
      // Graph's scopes are listed by their short names in Entra's form.
      const name = scope.replace(/^https:\/\/graph\.microsoft\.com\//, '');
      assert.ok(text.includes(`\`${name}\``), `${title}: the guide names the scope ${name}`);
    }
  }
  // Every label the guide quotes in bold from Settings is on the screen.
  const screen = await session.findElement(By.css('main')).getText();
  for (const label of [
    'Use your own app registration',
    'Redirect URL',
    'Scopes',
    'Client ID in use',
    'Client ID',
    'Directory (tenant) ID (optional)',
    'Token-exchange service URL',
    'Save registration',
  ]) {
    assert.ok(guide.includes(`**${label}**`), `the guide quotes ${label}`);
    assert.ok(screen.includes(label), `Settings shows ${label}`);
  }
});
