// What every benchmark shares: medians with their spread, the machine-readable figure line, stored
// mentions written through the real app, and the memory of a process tree.
import { appendFileSync, readdirSync, readFileSync } from 'node:fs';
import { launchApp, waitFor } from '../e2e/harness.mjs';

export const statements = JSON.parse(
  readFileSync(new URL('../ui/src/store/statements.json', import.meta.url), 'utf8'),
);

// How many runs each figure takes its median over (at least 5).
export const RUNS = Math.max(5, Number(process.env.PELLORA_BENCH_RUNS) || 5);

export function summary(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  const median = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  return { median, min: sorted[0], max: sorted[sorted.length - 1], runs: sorted.length };
}

export const spread = (s, digits = 1) =>
  `${s.median.toFixed(digits)} (${s.min.toFixed(digits)}–${s.max.toFixed(digits)}, ${s.runs} runs)`;

// One figure for the closing table: printed for a reader, and appended as one JSON line to the file
// scripts/run-bench collects. `baseline` is the same figure for the browser-engine baseline.
export function figure({ key, label, unit, ours, baseline, aim, note }) {
  const line = { key, label, unit, ours, baseline, aim, note };
  const file = process.env.PELLORA_BENCH_FIGURES;
  if (file) appendFileSync(file, JSON.stringify(line) + '\n');
  console.log(`BENCH ${JSON.stringify(line)}`);
}

// Four buckets, a few sources and threads: a list shaped like a real one, all waiting ("new").
const buckets = ['overdue', 'today', 'week', 'someday'];
const sources = [
  ['slack', 'slack', '#general'],
  ['outlook', 'outlook', 'Quarterly numbers'],
  ['jira', 'jira', 'PEL-12 Review the release'],
  ['jira', 'confluence', 'Release notes'],
];
export function mentionRow(i) {
  const [connector, source, title] = sources[i % sources.length];
  const text = `Can you look at the numbers before the review? Item ${i}.`;
  return [
    `${connector}-${i}`,
    connector,
    source,
    'Ada Lovelace',
    title,
    text,
    `${text} More context follows here.`,
    `https://example.test/items/${i}`,
    null,
    buckets[i % buckets.length],
    null,
    `T${i % 50}`,
    null,
    'new',
    new Date(Date.UTC(2024, 4, 1) + i * 1000).toISOString(),
    new Date(Date.UTC(2024, 4, 2)).toISOString(),
  ];
}

// Writes `count` mentions and the user's name through the real app into the store under `config`
// (an XDG_CONFIG_HOME), with the store's own statements; no connection rows, so nothing syncs
// against a service. Gives back what the shell reads at start-up, as the host answered it.
export async function fillStore(config, count) {
  const h = await launchApp({ env: { XDG_CONFIG_HOME: config } });
  try {
    const { session } = h;
    await waitFor('the document', async () => (await session.getTitle()) === 'Pellora');
    await session.manage().setTimeouts({ script: 300000 });
    const rows = Array.from({ length: count }, (_, i) => mentionRow(i));
    const r = await session.executeAsyncScript(
      `const [rows, st, done] = arguments;
       const invoke = window.__PELLORA__.invoke;
       (async () => {
         const db = await invoke('plugin:sql|load', { db: 'sqlite:pellora.db' });
         await invoke('plugin:sql|execute', { db, query: st.savePreference, values: ['userName', 'Ada'] });
         for (const values of rows) await invoke('plugin:sql|execute', { db, query: st.saveMention, values });
         const select = (query) => invoke('plugin:sql|select', { db, query, values: [] });
         done({ mentions: await select(st.listMentions), preferences: await select(st.loadPreferences),
                connections: await select(st.listConnections) });
       })().catch((e) => done({ error: String(e) }));`,
      rows,
      statements,
    );
    if (r.error) throw new Error(r.error);
    return r;
  } finally {
    await h.stop();
  }
}

// The process and every descendant (a web engine's helper processes), by parent links in /proc.
export function processTree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch {}
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
};

// Proportional set size in MiB of each process in the tree, by command name, and their total;
// `private` is the tree's unshared memory, which unlike PSS does not drop when other programs on
// the machine happen to map the same libraries.
export function treePss(root) {
  const parts = {};
  let total = 0;
  let unshared = 0;
  for (const pid of processTree(root)) {
    let text;
    try {
      text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    const kib = field('Pss');
    unshared += (field('Private_Clean') + field('Private_Dirty')) / 1024;
    const name = comm(pid);
    parts[name] = (parts[name] ?? 0) + kib / 1024;
    total += kib / 1024;
  }
  return { total, parts, private: unshared };
}

// Web-engine processes of other programs on the machine (outside `root`'s tree): they share
// library pages with ours and so lower our PSS while they run.
export function engineNeighbours(root) {
  const ours = new Set(processTree(root));
  let n = 0;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || ours.has(Number(name))) continue;
    // The app itself is named exactly; the sandbox and token-exchange services beside it are not.
    if (/^(WebKit|chromium)|^pellora$/.test(comm(name))) n++;
  }
  return n;
}

// CPU time the tree has used so far, user and system, in seconds (clock ticks of 1/100 s, as
// Linux reports them to every program). A process that ends between two readings takes its
// share with it, so compare readings of a tree whose processes stay.
export function treeCpuSeconds(root) {
  let ticks = 0;
  for (const pid of processTree(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // utime and stime: the 14th and 15th fields of the line, counted from the pid.
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {}
  }
  return ticks / 100;
}

// A figure another benchmark wrote earlier in this run (bench/*.bench.mjs run in name order), or
// undefined when it has not run.
export function earlierFigure(key) {
  const file = process.env.PELLORA_BENCH_FIGURES;
  if (!file) return undefined;
  try {
    return readFileSync(file, 'utf8')
      .split('\n')
      .filter(Boolean)
      .map((line) => JSON.parse(line))
      .findLast((f) => f.key === key);
  } catch {
    return undefined;
  }
}
