// The closing table of `make bench`: every figure the benchmarks wrote, ours beside the
// browser-engine baseline where there is one, and the same as an SVG bar chart.
import { readFileSync, writeFileSync } from 'node:fs';
import { cpus, freemem, loadavg, totalmem } from 'node:os';

const [figuresFile, svgFile] = process.argv.slice(2);
const figures = readFileSync(figuresFile, 'utf8')
  .split('\n')
  .filter(Boolean)
  .map((line) => JSON.parse(line));

const num = (v, unit) => (unit === 'MiB' || v >= 100 ? v.toFixed(0) : v.toFixed(1));
const cell = (s, unit) =>
  s ? `${num(s.median, unit)} (${num(s.min, unit)}–${num(s.max, unit)})` : '—';
const ratio = (f) => (f.baseline ? `${(f.ours.median / f.baseline.median).toFixed(2)}x` : '');

const head = [
  'Figure',
  'Unit',
  'Ours: median (min–max)',
  'Baseline: median (min–max)',
  'Ratio',
  'Runs',
  'Aim',
];
const rows = figures.map((f) => [
  f.label,
  f.unit,
  cell(f.ours, f.unit),
  cell(f.baseline, f.unit),
  ratio(f),
  String(f.ours.runs),
  f.aim ?? '',
]);
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (r) => r.map((c, i) => c.padEnd(widths[i])).join(' | ');
const [l1, l5, l15] = loadavg();
const machine =
  `${cpus().length} cores (${cpus()[0]?.model ?? '?'}), load ${l1.toFixed(2)} / ${l5.toFixed(2)} / ${l15.toFixed(2)}, ` +
  `${(freemem() / 2 ** 30).toFixed(1)} of ${(totalmem() / 2 ** 30).toFixed(1)} GiB free`;
console.log(
  '\n=== Benchmarks (median of the runs, min–max beside; baseline: Chromium with the same UI bundle)',
);
console.log(`machine at the end: ${machine}`);
console.log(line(head));
console.log(widths.map((w) => '-'.repeat(w)).join('-|-'));
for (const r of rows) console.log(line(r));
for (const f of figures) if (f.note) console.log(`${f.label}: ${f.note}`);

// One group per figure: two bars scaled to the larger of the pair, so figures of every size read
// side by side; the value is written on each bar.
const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const W = 760;
const labelW = 300;
const barMax = W - labelW - 90;
const rowH = 46;
const top = 56;
const H = top + figures.length * rowH + 20;
const parts = [
  `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}" font-family="sans-serif" font-size="12">`,
  `<rect width="${W}" height="${H}" fill="#ffffff"/>`,
  `<text x="12" y="20" font-size="14" font-weight="bold">make bench: medians (lower is better)</text>`,
  `<rect x="12" y="32" width="12" height="12" fill="#3b6fd8"/><text x="30" y="42">ours</text>`,
  `<rect x="80" y="32" width="12" height="12" fill="#b0b0b0"/><text x="98" y="42">Chromium baseline, same UI bundle</text>`,
];
figures.forEach((f, i) => {
  const y = top + i * rowH;
  const scale = Math.max(f.ours.median, f.baseline?.median ?? 0) || 1;
  parts.push(`<text x="12" y="${y + 14}">${esc(f.label)}</text>`);
  parts.push(`<text x="12" y="${y + 30}" fill="#666">${esc(f.aim ? `aim ${f.aim}` : '')}</text>`);
  const bars = [['ours', f.ours, '#3b6fd8']];
  if (f.baseline) bars.push(['baseline', f.baseline, '#b0b0b0']);
  bars.forEach(([, s, colour], k) => {
    const by = y + 2 + k * 18;
    const w = Math.max(1, (s.median / scale) * barMax);
    parts.push(
      `<rect x="${labelW}" y="${by}" width="${w.toFixed(1)}" height="15" fill="${colour}"/>`,
    );
    parts.push(
      `<text x="${(labelW + w + 6).toFixed(1)}" y="${by + 12}">${esc(`${num(s.median, f.unit)} ${f.unit}`)}</text>`,
    );
  });
});
parts.push('</svg>');
writeFileSync(svgFile, parts.join('\n') + '\n');
console.log(`chart: ${svgFile}`);
