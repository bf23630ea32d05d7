// End-to-end harness: starts the real app and WebKitWebDriver against it, and talks to the
// desktop session (tray over D-Bus, the window over X11) as a user's desktop would.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer } from 'node:net';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key } from 'selenium-webdriver';

const run = promisify(execFile);
const here = fileURLToPath(new URL('.', import.meta.url));
export const binary =
  process.env.PELLORA_BINARY ?? fileURLToPath(new URL('../build/test/pellora', import.meta.url));

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

export async function waitFor(what, check, { timeout = 20000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message ?? last}` : ''}`);
}

// The app, started by us so that its exit status is ours to read; WebKitWebDriver attaches to
// its automation endpoint.
export async function launchApp({ env = {} } = {}) {
  const inspectorPort = await freePort();
  const driverPort = await freePort();
  const app = spawn(binary, [], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ['ignore', 'inherit', 'pipe'],
  });
  let stderr = '';
  app.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) =>
    app.on('exit', (code, signal) => resolve({ code, signal })),
  );

  const driver = spawn(
    'WebKitWebDriver',
    [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`],
    {
      stdio: 'ignore',
    },
  );
  await waitFor('the WebDriver service', async () => {
    const res = await fetch(`http://127.0.0.1:${driverPort}/status`);
    return res.ok;
  });
  const session = await waitFor('a WebDriver session', () =>
    new Builder()
      .usingServer(`http://127.0.0.1:${driverPort}`)
      .withCapabilities({ browserName: 'Pellora' })
      .build(),
  );
  return {
    app,
    exited,
    session,
    stderr: () => stderr,
    async stop() {
      try {
        await session.quit();
      } catch {}
      driver.kill();
      if (app.exitCode === null && app.signalCode === null) app.kill();
      await exited;
    },
  };
}

export async function gdbus(...args) {
  const { stdout } = await run('gdbus', ['call', '--session', ...args]);
  return stdout.trim();
}

// The tray items registered with the session's StatusNotifierWatcher, as "bus/path".
export async function trayItems() {
  const out = await gdbus(
    '--dest',
    'org.kde.StatusNotifierWatcher',
    '--object-path',
    '/StatusNotifierWatcher',
    '--method',
    'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierWatcher',
    'RegisteredStatusNotifierItems',
  );
  return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]);
}

export async function trayItemOf(pid) {
  for (const item of await trayItems()) {
    const slash = item.indexOf('/');
    const bus = item.slice(0, slash);
    const out = await gdbus(
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.GetConnectionUnixProcessID',
      bus,
    );
    if (out.includes(`${pid}`)) return { bus, path: item.slice(slash) };
  }
  return null;
}

async function itemProperty(item, name) {
  return gdbus(
    '--dest',
    item.bus,
    '--object-path',
    item.path,
    '--method',
    'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem',
    name,
  );
}

// The menu's top-level items as [{id, label}] read through com.canonical.dbusmenu.
export async function trayMenu(item) {
  const menuPath = (await itemProperty(item, 'Menu')).match(/objectpath '([^']+)'/)[1];
  const layout = await gdbus(
    '--dest',
    item.bus,
    '--object-path',
    menuPath,
    '--method',
    'com.canonical.dbusmenu.GetLayout',
    '--',
    '0',
    '-1',
    '[]',
  );
  const entries = [...layout.matchAll(/\((\d+), \{([^}]*)\}, @av \[\]\)/g)].map((m) => ({
    id: Number(m[1]),
    label: (m[2].match(/'label': <'([^']*)'>/) ?? [])[1],
    visible: !/'visible': <false>/.test(m[2]),
  }));
  return { menuPath, entries: entries.filter((e) => e.label !== undefined) };
}

export async function clickTrayItem(item, menuPath, id) {
  await gdbus(
    '--dest',
    item.bus,
    '--object-path',
    menuPath,
    '--method',
    'com.canonical.dbusmenu.Event',
    String(id),
    'clicked',
    '<int32 0>',
    '0',
  );
}

export async function itemTitle(item) {
  return itemProperty(item, 'Title');
}

// What the session's notification server was asked to show, oldest first (see
// scripts/notification-server.py).
export function recordedNotifications() {
  let text = '';
  try {
    text = readFileSync(join(process.env.XDG_RUNTIME_DIR, 'notifications.jsonl'), 'utf8');
  } catch (e) {
    if (e.code !== 'ENOENT') throw e;
  }
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// Clicks a notification the way the desktop reports it: the token, the action, then the close.
export async function invokeNotification(id, action = 'default') {
  await gdbus(
    '--dest',
    'org.freedesktop.Notifications',
    '--object-path',
    '/org/freedesktop/Notifications',
    '--method',
    'org.pellora.Test.Invoke',
    String(id),
    action,
  );
}

export async function x11(cmd) {
  const { stdout } = await run('/usr/bin/python3', [`${here}/x11.py`, cmd]);
  return stdout.trim();
}

// The loopback sandbox services on their compiled-in ports, and the token-exchange service in
// front of the sandbox's Atlassian, started beside the app as `make run` starts them; `control`
// speaks the sandbox's /_sandbox/ path (request log, reset, approve mode, arriving items, faults).
export const sandboxPorts = { slack: 17701, microsoft: 17702, atlassian: 17703, model: 17705 };
export const sandboxBinary =
  process.env.PELLORA_SANDBOX ?? binary.replace(/pellora$/, 'pellora-sandbox');
export const tokenExchangeBinary = binary.replace(/pellora$/, 'pellora-token-exchange');

// The token-exchange service for one Atlassian app, in front of the sandbox's authorisation server.
function spawnTokenExchange(clientId, secret, port) {
  return spawn(tokenExchangeBinary, [], {
    stdio: ['ignore', 'ignore', 'ignore'],
    env: {
      ...process.env,
      PELLORA_TX_CLIENT_ID: clientId,
      PELLORA_TX_CLIENT_SECRET: secret,
      PELLORA_TX_UPSTREAM: `http://127.0.0.1:${sandboxPorts.atlassian}`,
      PELLORA_TX_LISTEN: '127.0.0.1',
      PELLORA_TX_PORT: String(port),
    },
  });
}

// The sandbox's second Atlassian app: what a person's own registration stands for in the tests.
export const ownAtlassianApp = 'SbxPelloraAtlassianClient0000002';

export async function startSandbox(args = []) {
  // The Atlassian client secrets are made afresh for each run and known to the sandbox and the
  // token-exchange service of each app only.
  const secret = randomBytes(24).toString('hex');
  const ownSecret = randomBytes(24).toString('hex');
  const proc = spawn(sandboxBinary, args, {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: {
      ...process.env,
      PELLORA_SANDBOX_ATLASSIAN_SECRET: secret,
      PELLORA_SANDBOX_ATLASSIAN_SECRET_2: ownSecret,
    },
  });
  const exchange = spawnTokenExchange('SbxPelloraAtlassianClient0000001', secret, 17704);
  const extra = [];
  const exited = () =>
    Promise.all(
      [proc, exchange, ...extra].map((p) =>
        p.exitCode !== null || p.signalCode !== null
          ? null
          : new Promise((resolve) => p.on('exit', resolve)),
      ),
    );
  const control = async (service, method, path, body) => {
    const res = await fetch(`http://127.0.0.1:${sandboxPorts[service]}/_sandbox/${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok)
      throw new Error(`sandbox ${service} ${method} ${path}: ${res.status} ${await res.text()}`);
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
  for (const service of Object.keys(sandboxPorts)) {
    await waitFor(`the ${service} sandbox`, () =>
      control(service, 'GET', 'requests').then(() => true),
    );
  }
  // Any answer will do: it listens.
  await waitFor('the token-exchange service', () =>
    fetch('http://127.0.0.1:17704/jira/token').then(() => true),
  );
  return {
    control,
    requests: (service) => control(service, 'GET', 'requests'),
    async reset() {
      for (const service of Object.keys(sandboxPorts)) await control(service, 'POST', 'reset');
    },
    // A token-exchange service of the person's own Atlassian app, as they would run it: its
    // base URL once it listens.
    async ownTokenExchange() {
      const port = await freePort();
      extra.push(spawnTokenExchange(ownAtlassianApp, ownSecret, port));
      const url = `http://127.0.0.1:${port}`;
      await waitFor('the own token-exchange service', () =>
        fetch(`${url}/jira/token`).then(() => true),
      );
      return url;
    },
    async stop() {
      const ending = exited();
      for (const p of [proc, exchange, ...extra])
        if (p.exitCode === null && p.signalCode === null) p.kill();
      await ending;
    },
  };
}

// Runs `script` in the page as the body of an async function with `args`, and gives back what it
// returns; a rejection comes back as { error } with the rejection's text.
export async function inPage(session, script, ...args) {
  const outcome = await session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (async (...args) => { ${script} })(...args).then(
       (value) => done({ value: value === undefined ? null : value }),
       (e) => done({ error: typeof e === 'string' ? e : (e && e.message) || String(e) }));`,
    ...args,
  );
  return outcome;
}

// A connector's token record as a user reads it with secret-tool (the keyring holds the JSON text
// as UTF-16LE bytes), or null when there is none.
export async function storedToken(connector) {
  try {
    const { stdout } = await run(
      'secret-tool',
      ['lookup', 'target', `oauth-token.pellora-${connector}`],
      {
        encoding: 'buffer',
      },
    );
    return JSON.parse(stdout.toString('utf16le'));
  } catch (e) {
    if (e.code === 1) return null;
    throw e;
  }
}

export const forgetToken = (connector) =>
  run('secret-tool', ['clear', 'target', `oauth-token.pellora-${connector}`]).catch(() => {});

// Test builds' way in to the connectors and the poll: runs `window.__PELLORA_AUTOMATION__[op]`
// and gives { value } or { error } with the rejection's text.
export const automation = (session, op, ...args) =>
  inPage(session, 'return window.__PELLORA_AUTOMATION__[args[0]](...args.slice(1));', op, ...args);

// The same, for calls that must succeed: the value, or a thrown error naming the operation.
export async function automate(session, op, ...args) {
  const r = await automation(session, op, ...args);
  if ('error' in r) throw new Error(`${op} failed: ${r.error}`);
  return r.value;
}

// The app beside the sandbox with a user name stored, so it opens on Triage rather than the
// name prompt: what a person who has used it before meets.
export async function namedAppWithSandbox(sandboxArgs = []) {
  const run = await appWithSandbox(sandboxArgs);
  await waitFor(
    'the store',
    () =>
      run.sql("insert or replace into preferences (key, value) values ('userName', 'Maya')") === '',
  );
  await run.restart();
  return run;
}

// A view chosen in the sidebar, as a person clicks it.
export const openView = (session, label) =>
  session.findElement(By.xpath(`//nav//button[normalize-space()='${label}']`)).click();

export async function closePanel(session, panel) {
  await panel.findElement(By.css('textarea')).sendKeys(Key.ESCAPE);
  await waitFor(
    'the panel to close',
    async () => (await session.findElements(By.css('[aria-modal="true"]'))).length === 0,
  );
}

// The detail panel of one mention, opened from Triage. Entering Triage syncs and redraws the list
// under the pointer, so the click is tried until the panel opens on a message that reads `expected`.
export async function openPanelOn(session, id, expected = '') {
  await openView(session, 'Triage');
  return waitFor(
    'the panel',
    async () => {
      const open = (await session.findElements(By.css('[aria-modal="true"]')))[0];
      if (open) {
        const text = await open.findElement(By.css('.detail-message-text')).getText();
        if (text.includes(expected)) return open;
        await closePanel(session, open);
      }
      const card = (
        await session.findElements(By.css(`.mention-card[data-mention-id="${id}"]`))
      ).at(0);
      await card?.click();
      return null;
    },
    { interval: 500 },
  );
}

// The real app with a store folder of its own, beside the sandbox services: what the connector,
// poll and benchmark files share. `sql` reads the app's database file as a user would.
export async function appWithSandbox(sandboxArgs = []) {
  const sandbox = await startSandbox(sandboxArgs);
  const config = mkdtempSync(join(tmpdir(), 'pellora-e2e-'));
  const db = join(config, 'com.pellora.desktop', 'pellora.db');
  const open = async () => {
    const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    await waitFor('the document', async () => (await h.session.getTitle()) === 'Pellora');
    await h.session.manage().setTimeouts({ script: 120000 });
    return h;
  };
  const h = await open();
  return {
    h,
    sandbox,
    // The store's folder, for a test that starts the app on it by other means.
    config,
    session: h.session,
    // Its complaints (a file not made yet) come back in the thrown error, not on the console. The
    // app may be inside a sync's write when the test writes: the test waits its turn, as the app's
    // own connections do, instead of failing on a busy file.
    sql: (q) =>
      execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, q], {
        encoding: 'utf8',
        stdio: ['ignore', 'pipe', 'pipe'],
      }).trim(),
    // Quits the app and starts it again on the same store; `h` and `session` then name the new run.
    async restart() {
      await this.h.stop();
      this.h = await open();
      this.session = this.h.session;
    },
    async stop() {
      await this.h.stop();
      await sandbox.stop();
      for (const connector of ['slack', 'outlook', 'jira']) await forgetToken(connector);
    },
  };
}

// The app started as a login entry or a launcher starts it: no WebDriver, so nothing keeps a web
// view alive that the app itself would release. `stop` ends it if it is still running.
export function spawnApp(args = [], env = {}, program = binary) {
  const proc = spawn(program, args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) =>
    proc.on('exit', (code, signal) => resolve({ code, signal })),
  );
  return {
    proc,
    exited,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill();
      await exited;
    },
  };
}

// The live descendants of `root` (not zombies) as [{pid, name}], by parent links in /proc.
export function descendants(root) {
  const procs = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const open = stat.indexOf('(');
      const close = stat.lastIndexOf(')');
      const [state, ppid] = stat.slice(close + 2).split(' ');
      if (state !== 'Z')
        procs.push({ pid: Number(name), ppid: Number(ppid), name: stat.slice(open + 1, close) });
    } catch {}
  }
  const found = [];
  const parents = [root];
  for (let i = 0; i < parents.length; i++) {
    for (const p of procs) {
      if (p.ppid === parents[i]) {
        found.push({ pid: p.pid, name: p.name });
        parents.push(p.pid);
      }
    }
  }
  return found;
}

// The web engine's helper processes under `root`, by name (the kernel keeps 15 characters).
export const engineProcesses = (root) =>
  descendants(root).filter((p) => /^WebKit(Web|Network)/.test(p.name));

// Whether a process is still there (a zombie counts as ended).
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// A loopback stand-in for the paint observer (PELLORA_PAINT_OBSERVER): every ping the page sends
// once Triage shows its stored list, with the time it came in (performance.now()) and its body
// (the page's timings and the mentions it drew; see ui/src/paintObserver.ts).
export async function paintObserver() {
  const pings = [];
  const waiters = [];
  const server = createHttpServer((req, res) => {
    const at = performance.now();
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      let parsed = {};
      try {
        parsed = JSON.parse(body);
      } catch {}
      pings.push({ at, path: req.url, body: parsed });
      for (const wake of waiters.splice(0)) wake();
      res.writeHead(204, { 'access-control-allow-origin': '*' });
      res.end();
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/painted`;
  return {
    url,
    pings,
    // The first ping after the `seen`th, or after `timeout` ms a rejection.
    async next(seen, timeout = 30000) {
      const end = Date.now() + timeout;
      while (pings.length <= seen) {
        const left = end - Date.now();
        if (left <= 0) throw new Error(`no paint ping within ${timeout} ms`);
        await Promise.race([new Promise((r) => waiters.push(r)), sleep(left)]);
      }
      return pings[seen];
    },
    close: () => new Promise((r) => server.close(r)),
  };
}
