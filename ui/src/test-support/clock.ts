// For tests that depend on the local clock: the time zone the process reads, restored after the test.
import { onTestFinished } from 'vitest';

// Node re-reads TZ whenever it is assigned, so Date's local fields follow at once.
export function inTimeZone(zone: string): void {
  const before = process.env.TZ;
  process.env.TZ = zone;
  onTestFinished(() => {
    if (before === undefined) delete process.env.TZ;
    else process.env.TZ = before;
  });
}
