// Pellora resident in the tray: memory started hidden, after the window is released and with it
// shown, the time to show the window again (tray Show, notification click), idle CPU hidden and
// shown, and memory over a long run of polls; tray memory beside the browser baseline's window.
//
// Every start is on a copy of one store: 200 mentions and a Slack account signed in against the
// sandbox. Each run is three starts: as the login entry does (--hidden: PSS and CPU with no
// window); with the window (PSS and CPU shown, then closed until its page is let go: PSS after the
// release, then the tray's Show: re-show time); and one with a quick poll, its window closed and
// let go, for an arrival's notification to be clicked. The soak is one hidden start with a poll
// every 300 ms.
import { execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  alive,
  automate,
  clickTrayItem,
  descendants,
  engineProcesses,
  forgetToken,
  invokeNotification,
  launchApp,
  paintObserver,
  recordedNotifications,
  sleep,
  spawnApp,
  startSandbox,
  storedToken,
  trayItemOf,
  trayMenu,
  waitFor,
  x11,
} from '../e2e/harness.mjs';
import {
  earlierFigure,
  engineNeighbours,
  figure,
  fillStore,
  RUNS,
  spread,
  summary,
  treeCpuSeconds,
  treePss,
} from './figures.mjs';

const N = 200;
const IDLE_MS = (Number(process.env.PELLORA_BENCH_IDLE_S) || 30) * 1000;
const CPU_MS = 2 * IDLE_MS;
const GRACE_MS = 2000;
const SOAK_POLLS = Number(process.env.PELLORA_BENCH_SOAK_POLLS) || 300;
const SOAK_INTERVAL_MS = 300;
const CHANNEL = 'C05F8DZ1WQA';
const scratch = mkdtempSync(join(tmpdir(), 'pellora-bench-tray-'));
const fresh = (name) => mkdtempSync(join(scratch, `${name}-`));

// As shipped: compositing as the app itself decides it, as the start-up benchmark measures it.
delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;

const sandbox = await startSandbox(['--approve']);
const observer = await paintObserver();

// The store: 200 mentions written through the app, then Slack signed in and its workspace synced
// and marked done, so Triage shows the 200 and every poll still talks to a service.
const filled = fresh('config');
await fillStore(filled, N);
const db = join(filled, 'com.pellora.desktop', 'pellora.db');
const sql = (q) =>
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, q], { encoding: 'utf8' }).trim();
{
  const h = await launchApp({ env: { XDG_CONFIG_HOME: filled } });
  try {
    await waitFor('the document', async () => (await h.session.getTitle()) === 'Pellora');
    await h.session.manage().setTimeouts({ script: 120000 });
    await automate(h.session, 'connect', 'slack');
    sql(`insert or replace into preferences (key, value) values ('digestCadence', 'realtime'),
         ('quietHoursEnabled', 'false')`);
    await automate(h.session, 'syncAll');
    await automate(h.session, 'poll');
    sql(`update mentions set status = 'done' where connector_id = 'slack'`);
  } finally {
    await h.stop();
  }
}
const me = (await storedToken('slack')).userId;
let arrivals = 0;
const arrive = () =>
  sandbox.control('slack', 'POST', 'items', {
    channel: CHANNEL,
    user: 'U04DNR7XK1P',
    text: `<@${me}> bench arrival ${++arrivals}`,
  });

// A start on a copy of the store, as shipped (compositing as the app decides it).
function start(args = [], env = {}) {
  const config = fresh('config');
  cpSync(filled, config, { recursive: true });
  const vars = {
    XDG_CONFIG_HOME: config,
    XDG_DATA_HOME: fresh('data'),
    XDG_CACHE_HOME: fresh('cache'),
    PELLORA_PAINT_OBSERVER: observer.url,
    PELLORA_RELEASE_GRACE_MS: String(GRACE_MS),
    ...env,
  };
  return spawnApp(args, vars);
}

async function trayOf(app) {
  const item = await waitFor('the tray item', () => trayItemOf(app.proc.pid), { timeout: 30000 });
  const { menuPath, entries } = await waitFor('the tray menu', async () => {
    const m = await trayMenu(item);
    return m.entries.length >= 2 ? m : null;
  });
  return async (label) => {
    const entry = entries.find((e) => e.label === label);
    if (!entry) throw new Error(`no ${label} in the tray menu ${JSON.stringify(entries)}`);
    await clickTrayItem(item, menuPath, entry.id);
  };
}

// Quit from the tray; whatever is left after that is killed, so the next start is alone.
async function end(app, click) {
  const tree = [app.proc.pid, ...descendants(app.proc.pid).map((p) => p.pid)];
  try {
    await click('Quit');
    await Promise.race([app.exited, sleep(10000)]);
  } catch {}
  for (const pid of tree) {
    try {
      if (alive(pid)) process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await app.exited;
  await waitFor('the processes to end', () => tree.every((pid) => !alive(pid)), {
    timeout: 10000,
  });
}

const pssOf = (app) => ({ ...treePss(app.proc.pid), neighbours: engineNeighbours(app.proc.pid) });
async function cpuPercent(app) {
  const before = treeCpuSeconds(app.proc.pid);
  await sleep(CPU_MS);
  return ((treeCpuSeconds(app.proc.pid) - before) / (CPU_MS / 1000)) * 100;
}
// Runs `action` and gives the time from it to the page's next paint ping, in ms.
async function toPing(action, timeout = 30000) {
  const seen = observer.pings.length;
  const t0 = performance.now();
  await action();
  const ping = await observer.next(seen, timeout);
  return ping.at - t0;
}
async function closeAndRelease(app) {
  await x11('close');
  await waitFor('the window to hide', async () => (await x11('state')).startsWith('unmapped'));
  await waitFor('the web engine to end', () => engineProcesses(app.proc.pid).length === 0, {
    timeout: 60000,
  });
}

// A start at login: memory and CPU with no window, then the first Show (logged, not a figure).
async function hiddenRun() {
  const t0 = performance.now();
  const app = start(['--hidden']);
  const click = await trayOf(app);
  try {
    await sleep(Math.max(0, IDLE_MS - (performance.now() - t0)));
    const hidden = pssOf(app);
    const cpuHidden = await cpuPercent(app);
    const firstShow = await toPing(() => click('Show Pellora'), 15000).catch(() => NaN);
    return { hidden, cpuHidden, firstShow };
  } finally {
    await end(app, click);
  }
}

// A start with the window: memory and CPU shown, then closed until the page is let go, then
// shown again from the tray.
async function shownRun() {
  const seen = observer.pings.length;
  const app = start();
  const click = await trayOf(app);
  try {
    await observer.next(seen);
    await sleep(IDLE_MS);
    const shown = pssOf(app);
    const cpuShown = await cpuPercent(app);
    await closeAndRelease(app);
    await sleep(IDLE_MS);
    const released = pssOf(app);
    const reshow = await toPing(() => click('Show Pellora'));
    return { shown, released, cpuShown, reshow };
  } finally {
    await end(app, click);
  }
}

// A start with a quick poll, its window closed and let go: an arrival, its notification, a click.
async function notificationRun() {
  const painted = observer.pings.length;
  const app = start([], { PELLORA_POLL_INTERVAL_MS: '1000' });
  const click = await trayOf(app);
  try {
    await observer.next(painted);
    await closeAndRelease(app);
    const seen = recordedNotifications().length;
    await arrive();
    const shown = await waitFor(
      'the notification',
      () =>
        recordedNotifications()
          .slice(seen)
          .find((n) => n.app_name === 'Pellora'),
      { timeout: 60000 },
    );
    return await toPing(() => invokeNotification(shown.id));
  } finally {
    await end(app, click);
  }
}

// Syncs the sandbox has seen begin (each opens with the first search page).
const syncs = async () =>
  (await sandbox.requests('slack')).filter(
    (r) => r.path === '/api/search.messages' && /[?&]page=1(&|$)/.test(r.target),
  ).length;

async function soak() {
  await sandbox.control('slack', 'DELETE', 'requests');
  const app = start(['--hidden'], { PELLORA_POLL_INTERVAL_MS: String(SOAK_INTERVAL_MS) });
  const click = await trayOf(app);
  try {
    // Settled first: the start-up sync and a few polls have run.
    await waitFor('the first polls', async () => (await syncs()) >= 10, { timeout: 120000 });
    const first = pssOf(app);
    const t0 = performance.now();
    const arrivedBefore = arrivals;
    let done = await syncs();
    let nextArrival = done + 30;
    // PSS every 30 polls: a warm-up (the engine compiling what runs often, its heap finding its
    // size) reads differently from steady growth, which is what a leak shows.
    const series = [{ polls: 0, total: first.total }];
    while (done < SOAK_POLLS + 10) {
      await sleep(2000);
      done = await syncs();
      if (done >= nextArrival) {
        await arrive();
        series.push({ polls: done - 10, total: pssOf(app).total });
        nextArrival += 30;
      }
      if (!alive(app.proc.pid)) throw new Error('the app ended during the soak');
    }
    const last = pssOf(app);
    series.push({ polls: done - 10, total: last.total });
    return {
      first,
      last,
      series,
      polls: done - 10,
      arrivals: arrivals - arrivedBefore,
      seconds: (performance.now() - t0) / 1000,
    };
  } finally {
    await end(app, click);
  }
}

const mib = (p) =>
  `${p.total.toFixed(0)} MiB (${Object.entries(p.parts)
    .map(([k, v]) => `${k} ${v.toFixed(0)}`)
    .join(', ')}; ${p.neighbours} engine processes of other programs)`;

try {
  // PELLORA_BENCH_TRAY=soak runs the soak alone, for looking into the memory a long run keeps.
  if (process.env.PELLORA_BENCH_TRAY !== 'soak') {
    const runs = [];
    for (let i = 0; i < RUNS; i++) {
      const r = { ...(await hiddenRun()), ...(await shownRun()) };
      r.notification = await notificationRun();
      runs.push(r);
      console.log(
        `tray: run ${i + 1}: hidden ${mib(r.hidden)}; shown ${mib(r.shown)}; released ${mib(r.released)}; ` +
          `CPU hidden ${r.cpuHidden.toFixed(2)} %, shown ${r.cpuShown.toFixed(2)} %; ` +
          `first show after a hidden start ${Number.isNaN(r.firstShow) ? 'not painted within 15 s' : `${r.firstShow.toFixed(0)} ms`}, re-show ${r.reshow.toFixed(0)} ms, notification ${r.notification.toFixed(0)} ms`,
      );
    }
    const fig = (pick) => summary(runs.map(pick));
    const chromium = earlierFigure('idle-pss')?.baseline;
    const pss = {
      hidden: fig((r) => r.hidden.total),
      released: fig((r) => r.released.total),
      shown: fig((r) => r.shown.total),
    };
    const versus = (s) =>
      chromium
        ? `, ${(s.median / chromium.median).toFixed(2)}x the browser baseline's window (${chromium.median.toFixed(0)} MiB)`
        : ', no browser baseline in this run (bench/startup.bench.mjs writes it)';
    for (const [name, s] of Object.entries(pss)) {
      console.log(`tray: PSS ${name}: ${spread(s, 0)} MiB${name === 'shown' ? '' : versus(s)}`);
    }
    const cpu = { hidden: fig((r) => r.cpuHidden), shown: fig((r) => r.cpuShown) };
    console.log(
      `tray: idle CPU of the process tree over ${CPU_MS / 1000} s: hidden ${spread(cpu.hidden, 2)} %, shown ${spread(cpu.shown, 2)} %`,
    );
    const times = {
      tray: fig((r) => r.reshow),
      notification: fig((r) => r.notification),
    };
    console.log(
      `tray: to Triage painted: re-show from the tray ${spread(times.tray, 0)} ms, from a notification ${spread(times.notification, 0)} ms`,
    );
    const neighbours = Math.max(...runs.map((r) => r.hidden.neighbours));
    const aim = '<= 0.3x baseline';
    figure({
      key: 'tray-pss-hidden',
      label: `Tray PSS, hidden start, ${IDLE_MS / 1000} s after`,
      unit: 'MiB',
      ours: pss.hidden,
      baseline: chromium,
      aim,
      note: `baseline: the browser's app window from the start-up benchmark; up to ${neighbours} engine processes of other programs seen`,
    });
    figure({
      key: 'tray-pss-released',
      label: `Tray PSS after release, ${IDLE_MS / 1000} s after the grace period`,
      unit: 'MiB',
      ours: pss.released,
      baseline: chromium,
      aim,
    });
    figure({
      key: 'tray-pss-shown',
      label: `PSS with the window shown, ${N} mentions`,
      unit: 'MiB',
      ours: pss.shown,
      baseline: chromium,
    });
    figure({
      key: 'reshow-tray',
      label: 'Re-show from the tray to Triage painted',
      unit: 'ms',
      ours: times.tray,
    });
    figure({
      key: 'reshow-notification',
      label: 'Notification click to Triage painted',
      unit: 'ms',
      ours: times.notification,
    });
    figure({
      key: 'idle-cpu-hidden',
      label: `Idle CPU of the tree, hidden, over ${CPU_MS / 1000} s`,
      unit: '%',
      ours: cpu.hidden,
    });
    figure({
      key: 'idle-cpu-shown',
      label: `Idle CPU of the tree, shown, over ${CPU_MS / 1000} s`,
      unit: '%',
      ours: cpu.shown,
    });
  }

  const s = await soak();
  const growth = s.last.total - s.first.total;
  const half = s.series.find((p) => p.polls >= s.polls / 2) ?? s.series[0];
  console.log(
    `tray: soak of ${s.polls} polls every ${SOAK_INTERVAL_MS} ms (${s.seconds.toFixed(0)} s, ${s.arrivals} arrivals during it): PSS ${mib(s.first)} at the start, ${mib(s.last)} at the end, growth ${growth.toFixed(1)} MiB, ${(s.last.total - half.total).toFixed(1)} MiB over the last ${s.polls - half.polls} polls`,
  );
  console.log(
    `tray: soak PSS by polls: ${s.series.map((p) => `${p.polls}: ${p.total.toFixed(1)}`).join(', ')}`,
  );
  figure({
    key: 'soak-growth',
    label: `PSS growth over ${s.polls} hidden polls`,
    unit: 'MiB',
    ours: summary([growth]),
    note: `${s.first.total.toFixed(0)} -> ${s.last.total.toFixed(0)} MiB`,
  });
} finally {
  await observer.close();
  await sandbox.stop();
  await forgetToken('slack');
  rmSync(scratch, { recursive: true, force: true });
}
