// Start-up and idle memory, the app beside a browser-engine baseline, runs alternating. Start-up is
// process start to Triage painted with 200 stored mentions, timed from outside: we note the time
// before spawning, and a loopback observer notes when the page's ping arrives (the page sends it
// once the frame that draws the list has been rendered). Idle memory is the total PSS of the process and all its
// children 30 s after that. The baseline is the same UI bundle served over loopback and opened as an
// app window by Chromium, its bridge answered by a stub that holds the same 200 mentions.
//
// Where the time goes on a 2-core machine (perf, strace and timestamps from host and page): about
// 135 ms before main (loading and relocating the ~200 libraries WebKitGTK brings), 130 ms inside
// webkit_web_context_new (EGL with Mesa's software renderer and libLLVM, set up although the view
// never composites), 300 ms from the first load to the navigation (the web and network processes
// starting, the web process with its own GL set-up), then the page: its script, the store's first
// reads and two frames. Idle memory is nearly all the engine's: libLLVM alone holds about 20 MiB of
// relocated pages in each of the host and the web process.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { binary, sleep, waitFor } from '../e2e/harness.mjs';
import { figure, fillStore, processTree, RUNS, spread, summary, treePss } from './figures.mjs';

const N = 200;
const IDLE_MS = (Number(process.env.PELLORA_BENCH_IDLE_S) || 30) * 1000;
const CHROMIUM = process.env.PELLORA_CHROMIUM ?? '/usr/bin/chromium';
const dist = fileURLToPath(new URL('../ui/dist/', import.meta.url));
const scratch = mkdtempSync(join(tmpdir(), 'pellora-bench-startup-'));
const fresh = (name) => mkdtempSync(join(scratch, `${name}-`));

// The stored list, written by the app itself; the baseline's stub answers with exactly these rows.
const filled = fresh('config');
const stored = await fillStore(filled, N);

// The observer: each run waits on its own path; the arrival time is taken as the request comes in.
const arrivals = new Map();
// The body carries the page's own timings, which split the time (see ui/src/paintObserver.ts).
const observer = createServer((req, res) => {
  const at = performance.now();
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    let timings = {};
    try {
      timings = JSON.parse(body);
    } catch {}
    arrivals.get(req.url)?.({ at, timings });
    res.writeHead(204, { 'access-control-allow-origin': '*' });
    res.end();
  });
});
await new Promise((r) => observer.listen(0, '127.0.0.1', r));
const observerBase = `http://127.0.0.1:${observer.address().port}`;

// The baseline's page: ui/dist as built, with a classic script ahead of the bundle that gives it
// the configuration and a bridge answering from the stored rows.
const stubFor = (paintObserver) => `(() => {
  const stored = ${JSON.stringify(stored)};
  const st = ${JSON.stringify(JSON.parse(readFileSync(new URL('../ui/src/store/statements.json', import.meta.url), 'utf8')))};
  const config = { automation: false, paintObserver: ${JSON.stringify(paintObserver)},
    slack: { clientId: '', authorizeUrl: '', apiBaseUrl: '' },
    outlook: { clientId: '', authorizeUrl: '', tokenUrl: '', graphBaseUrl: '', graphScopeUri: '' },
    jira: { clientId: '', authorizeUrl: '', apiBaseUrl: '', audience: '', tokenExchangeUrl: '' } };
  Object.defineProperty(window, '__PELLORA_CONFIG__', { value: config });
  const answer = (cmd, args) => {
    switch (cmd) {
      case 'plugin:sql|load': return args.db;
      case 'plugin:sql|execute': return [0, 0];
      case 'plugin:sql|select':
        if (args.query === st.listMentions) return stored.mentions;
        if (args.query === st.loadPreferences) return stored.preferences;
        if (args.query === st.listConnections) return stored.connections;
        return [];
      case 'keychain_get': return null;
      case 'plugin:notification|is_permission_granted': return true;
      default: throw 'unknown command ' + cmd;
    }
  };
  const invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    try { resolve(JSON.parse(JSON.stringify(answer(cmd, args)))); } catch (e) { reject(e); }
  });
  Object.defineProperty(window, '__PELLORA__', { value: Object.freeze({ invoke }) });
})();`;

const types = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};
let currentStub = '';
const pages = createServer((req, res) => {
  const path = new URL(req.url, 'http://x').pathname;
  if (path === '/bench-stub.js') {
    res.writeHead(200, { 'content-type': 'text/javascript' });
    return res.end(currentStub);
  }
  const file = normalize(join(dist, path === '/' ? 'index.html' : path));
  if (!file.startsWith(dist)) return res.writeHead(404).end();
  let body;
  try {
    body = readFileSync(file);
  } catch {
    return res.writeHead(404).end();
  }
  if (file.endsWith('index.html')) {
    body = body
      .toString('utf8')
      .replace('<script', '<script src="/bench-stub.js"></script><script');
  }
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  res.end(body);
});
await new Promise((r) => pages.listen(0, '127.0.0.1', r));
const pagesUrl = `http://127.0.0.1:${pages.address().port}/`;

// Every process in a process group (the app or the browser with all its helpers).
function groupPids(pgid) {
  const pids = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === pgid && fields[0] !== 'Z') pids.push(Number(name));
    } catch {}
  }
  return pids;
}

// Our app under the same session, as shipped: compositing as the app itself decides it.
function startOurs(url) {
  const env = { ...process.env, XDG_CONFIG_HOME: fresh('config') };
  cpSync(filled, env.XDG_CONFIG_HOME, { recursive: true });
  env.XDG_DATA_HOME = fresh('data');
  env.XDG_CACHE_HOME = fresh('cache');
  env.PELLORA_PAINT_OBSERVER = url;
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  return spawn(binary, [], { env, stdio: 'ignore', detached: true });
}

function startBaseline(url) {
  currentStub = stubFor(url);
  const args = [
    `--app=${pagesUrl}`,
    `--user-data-dir=${fresh('chromium')}`,
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    '--password-store=basic',
    '--window-size=1280,800',
  ];
  return spawn(CHROMIUM, args, { stdio: 'ignore', detached: true });
}

// Web-engine processes of other programs on the machine: they share library pages with ours and
// so lower our PSS while they run.
function engineNeighbours(root) {
  const ours = new Set(processTree(root));
  let n = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || ours.has(Number(name))) continue;
    try {
      if (/^(WebKit|chromium|pellora)/.test(readFileSync(`/proc/${name}/comm`, 'utf8'))) n++;
    } catch {}
  }
  return n;
}

let runId = 0;
// One start: the time to the ping, then (unless `idle` is 0) the tree's PSS after `idle` ms.
async function once(start, idle) {
  const path = `/painted/${++runId}`;
  const painted = new Promise((resolve) => arrivals.set(path, resolve));
  const t0 = performance.now();
  const proc = start(observerBase + path);
  try {
    const { at, timings } = await Promise.race([
      painted,
      sleep(30000).then(() => {
        throw new Error('no paint ping within 30 s');
      }),
    ]);
    let pss = null;
    if (idle) {
      await sleep(idle);
      pss = treePss(proc.pid);
      pss.neighbours = engineNeighbours(proc.pid);
    }
    // Process start to the navigation's start, then the page's own marks from there.
    const navigation = timings.origin - (performance.timeOrigin + t0);
    const split = {
      navigation,
      script: navigation + (timings.domContentLoaded ?? NaN),
      firstPaint: navigation + (timings.firstPaint ?? NaN),
    };
    return { startup: at - t0, pss, split };
  } finally {
    try {
      process.kill(-proc.pid, 'SIGKILL');
    } catch {}
    await waitFor('the processes to end', () => groupPids(proc.pid).length === 0, {
      timeout: 10000,
    });
  }
}

const contenders = { ours: startOurs, baseline: startBaseline };
try {
  // One start each that is not counted: the page cache and the session's helper services warm up.
  for (const start of Object.values(contenders)) await once(start, 0);
  const results = { ours: [], baseline: [] };
  for (let i = 0; i < RUNS; i++) {
    for (const [name, start] of Object.entries(contenders)) {
      const r = await once(start, IDLE_MS);
      results[name].push(r);
      const marks = `navigation ${r.split.navigation.toFixed(0)}, script run ${r.split.script.toFixed(0)}, first paint ${r.split.firstPaint.toFixed(0)}`;
      const parts = Object.entries(r.pss.parts)
        .map(([k, v]) => `${k} ${v.toFixed(0)}`)
        .join(', ');
      console.log(
        `startup: run ${i + 1} ${name}: ${r.startup.toFixed(0)} ms, PSS ${r.pss.total.toFixed(0)} MiB (${parts}), private ${r.pss.private.toFixed(0)} MiB; ${r.pss.neighbours} engine processes of other programs running`,
      );
    }
  }
  const fig = (name, pick) => summary(results[name].map(pick));
  for (const name of Object.keys(results)) {
    const m = (k) => fig(name, (r) => r.split[k]).median.toFixed(0);
    console.log(
      `startup: ${name}, medians from process start: navigation starts ${m('navigation')} ms, the UI script has run ${m('script')} ms, first paint ${m('firstPaint')} ms`,
    );
  }
  const start = {
    ours: fig('ours', (r) => r.startup),
    baseline: fig('baseline', (r) => r.startup),
  };
  const pss = {
    ours: fig('ours', (r) => r.pss.total),
    baseline: fig('baseline', (r) => r.pss.total),
  };
  console.log(
    `startup: to Triage painted with ${N} mentions: ours ${spread(start.ours, 0)} ms, baseline ${spread(start.baseline, 0)} ms, ratio ${(start.ours.median / start.baseline.median).toFixed(2)}`,
  );
  console.log(
    `startup: idle PSS ${IDLE_MS / 1000} s after: ours ${spread(pss.ours, 0)} MiB, baseline ${spread(pss.baseline, 0)} MiB, ratio ${(pss.ours.median / pss.baseline.median).toFixed(2)}`,
  );
  figure({
    key: 'startup',
    label: `Start-up to Triage painted, ${N} mentions`,
    unit: 'ms',
    ...start,
    aim: '< 350 ms, <= 0.7x baseline',
  });
  const own = {
    ours: fig('ours', (r) => r.pss.private),
    baseline: fig('baseline', (r) => r.pss.private),
  };
  console.log(
    `startup: idle private memory: ours ${spread(own.ours, 0)} MiB, baseline ${spread(own.baseline, 0)} MiB, ratio ${(own.ours.median / own.baseline.median).toFixed(2)}`,
  );
  figure({
    key: 'idle-pss',
    note: `private (unshared) ${own.ours.median.toFixed(0)} vs ${own.baseline.median.toFixed(0)} MiB`,
    label: `Idle PSS ${IDLE_MS / 1000} s after start-up`,
    unit: 'MiB',
    ...pss,
    aim: '< 160 MiB, <= 0.5x baseline',
  });
} finally {
  observer.close();
  pages.close();
  rmSync(scratch, { recursive: true, force: true });
}
