// @vitest-environment node
// The built background script run as the host runs it: in a context with only the globals the host gives, reading the store, claiming the poll, syncing and handing over.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createContext, runInContext } from 'node:vm';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { invokeCommand, invokeResult } from './bridge/invoke';
import { sandboxConfig } from './connectors/config';
import statements from './store/statements.json';
import { HostFailure } from './test-support/fakeBridge';
import { fakeStore } from './test-support/fakeStore';
import { mentionRecord } from './test-support/rows';

vi.mock('./bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

let folder: string;
let script: string;
beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'pellora-background-'));
  await build({
    configFile: fileURLToPath(new URL('../vite.background.config.ts', import.meta.url)),
    logLevel: 'silent',
    build: { outDir: folder },
  });
  script = readFileSync(join(folder, 'background.js'), 'utf8');
}, 60_000);
afterAll(() => rmSync(folder, { recursive: true, force: true }));

const timers = new Set<ReturnType<typeof setTimeout>>();
afterEach(() => {
  for (const timer of timers) clearTimeout(timer);
  timers.clear();
});

// The host's globals and nothing else; the engine's own (Promise, JSON, Intl…) come with the
// context. The bridge is the fake store's.
function runScript(syncAtStart: boolean) {
  const logged: string[] = [];
  const log = (...args: unknown[]) => logged.push(args.map(String).join(' '));
  const keep = <T extends ReturnType<typeof setTimeout>>(timer: T): T => {
    timers.add(timer);
    return timer;
  };
  const context = createContext({
    console: { log, info: log, warn: log, error: log, debug: log },
    setTimeout: (fn: () => void, ms?: number) => keep(setTimeout(fn, ms)),
    setInterval: (fn: () => void, ms?: number) => keep(setInterval(fn, ms)),
    clearTimeout,
    clearInterval,
    queueMicrotask,
    performance: { now: () => performance.now() },
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    dispatchEvent: () => true,
    __PELLORA__: {
      invoke: (name: string, args: Record<string, unknown>) =>
        (invokeCommand as (n: string, a: unknown) => Promise<unknown>)(name, args),
      call: (name: string, args: Record<string, unknown>) =>
        (invokeResult as (n: string, a: unknown) => Promise<unknown>)(name, args),
    },
    __PELLORA_CONFIG__: sandboxConfig,
    __PELLORA_BACKGROUND__: { syncAtStart },
  });
  runInContext('globalThis.window = globalThis; globalThis.self = globalThis;', context);
  runInContext(script, context);
  const release = () => runInContext('__PELLORA_RELEASE__()', context);
  return { logged, release };
}

// Slack connected, its service out of reach; one new item stored.
function store() {
  return fakeStore({
    mentions: [mentionRecord('m1', { connectorId: 'slack', source: 'slack' })],
    connections: [
      {
        connectorId: 'slack',
        provider: 'slack',
        connectedAs: 'Ada',
        status: 'connected',
        connectedAt: '2025-01-06T09:00:00.000Z',
      },
    ],
    answer: (name, args) => {
      if (name === 'keychain_get' && args.service === 'pellora-slack') {
        return JSON.stringify({ accessToken: 'xoxp-test', userId: 'U0TEST' });
      }
      if (name === 'http_request') {
        throw new HostFailure('http.unreachable', 'error sending request for url');
      }
      return undefined;
    },
  });
}

describe('the background script', () => {
  it('is one classic script', () => {
    expect(script).not.toMatch(/\bimport\s*[({]|\bexport\s|import\.meta/);
  });

  it('reads the store, tells the tray, claims the poll and hands it over, without syncing when told not to', async () => {
    const { calls } = store();
    const { logged, release } = runScript(false);
    await vi.waitFor(() => expect(calls.map((c) => c.name)).toContain('poll_claim'));
    await vi.waitFor(() =>
      expect(calls.find((c) => c.name === 'tray_set_count')?.args).toEqual({ count: 1 }),
    );
    release();
    await vi.waitFor(() =>
      expect(calls.find((c) => c.name === 'poll_handover')?.args).toEqual({ handedOver: true }),
    );
    expect(calls.map((c) => c.name)).not.toContain('http_request');
    expect(logged).toEqual([]);
  });

  it('syncs at start once the poll is claimed, building the service query as the window does', async () => {
    const { calls } = store();
    const { logged, release } = runScript(true);
    await vi.waitFor(() =>
      expect(calls.some((c) => c.args.query === statements.noteSyncFailure)).toBe(true),
    );
    const names = calls.map((c) => c.name);
    expect(names.slice(0, names.indexOf('http_request'))).toContain('poll_claim');
    const request = calls.find((c) => c.name === 'http_request');
    expect(String(request?.args.url)).toMatch(
      /\/search\.messages\?query=%3C%40U0TEST%3E&sort=timestamp&count=\d+&page=1$/,
    );
    // The only failure is the service out of reach, never a global the script lacks.
    expect(logged).toEqual([
      'Sync failed for connector "slack": ConnectorError: Pellora could not reach Slack',
    ]);
    release();
    await vi.waitFor(() => expect(calls.map((c) => c.name)).toContain('poll_handover'));
  });
});
