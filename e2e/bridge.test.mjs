// Commands called from the page through invokeCommand's transport: results, plain-string
// rejections, the permission check and the open_url scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, waitFor } from './harness.mjs';

// Runs one call in the page and reports how it settled, keeping the rejection's own type.
const callScript = `
  const [name, args, done] = arguments;
  window.__PELLORA__.invoke(name, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, type: typeof error, error: typeof error === 'string' ? error : String(error) }));
`;

test('commands from the page resolve with JSON or reject with the plain error text', async (t) => {
  const h = await launchApp();
  t.after(() => h.stop());
  const { session } = h;
  await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
  const call = (name, args = {}) => session.executeAsyncScript(callScript, name, args);

  assert.deepEqual(
    await call('keychain_get', { service: 'pellora-e2e-missing', account: 'oauth-token' }),
    {
      ok: true,
      value: null,
    },
  );
  const cases = [
    [
      'keychain_get',
      { service: 5, account: 'a' },
      'invalid args `service` for command `keychain_get`: invalid type: integer `5`, expected a string',
    ],
    ['Keychain_get', {}, 'Command Keychain_get not found'],
    ['plugin:window|close', {}, 'Command plugin:window|close not allowed by ACL'],
    [
      'plugin:fs|read_file',
      { path: '/etc/passwd' },
      'Command plugin:fs|read_file not allowed by ACL',
    ],
    [
      'plugin:opener|open_url',
      { url: 'https://example.com/' },
      'Not allowed to open url https://example.com/',
    ],
    [
      'plugin:opener|open_url',
      { url: 'mailto:someone@example.com' },
      'Not allowed to open url mailto:someone@example.com',
    ],
  ];
  for (const [name, args, error] of cases) {
    assert.deepEqual(await call(name, args), { ok: false, type: 'string', error }, name);
  }
});
