// Runs the end-to-end files one after another, each in its own `node --test`: they share one
// display and one bus. Node 18's runner has no --test-concurrency and reads a folder argument
// differently from Node 20, so the files are listed here. Arguments name a subset of files.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const files =
  process.argv.length > 2
    ? process.argv.slice(2)
    : readdirSync(here)
        .filter((f) => f.endsWith('.test.mjs'))
        .sort()
        .map((f) => join(here, f));

const failed = files.filter(
  (file) =>
    spawnSync(process.execPath, ['--test', '--test-reporter=spec', file], { stdio: 'inherit' })
      .status !== 0,
);
for (const file of failed) console.log(`e2e: failed: ${file}`);
console.log(`e2e: ${files.length - failed.length} of ${files.length} files passed`);
process.exitCode = failed.length ? 1 : 0;
