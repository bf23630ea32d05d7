// The start-up benchmark's ping: one request to the configured observer after the next frame, and
// none at all in a build that configures no observer.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sandboxConfig } from './connectors/config';

const frame = () => new Promise((r) => setTimeout(r, 50));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

describe('tellListPainted', () => {
  it('pings the observer once, however often Triage is shown', async () => {
    const fetch = vi.fn(() => Promise.resolve(new Response(null)));
    vi.stubGlobal('fetch', fetch);
    window.__PELLORA_CONFIG__ = { ...sandboxConfig, paintObserver: 'http://127.0.0.1:9/painted' };
    const { tellListPainted } = await import('./paintObserver');
    tellListPainted();
    expect(fetch).not.toHaveBeenCalled();
    await frame();
    tellListPainted();
    await frame();
    expect(fetch.mock.calls).toEqual([
      ['http://127.0.0.1:9/painted', expect.objectContaining({ mode: 'no-cors' })],
    ]);
  });

  it('does nothing without an observer', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    window.__PELLORA_CONFIG__ = sandboxConfig;
    const { tellListPainted } = await import('./paintObserver');
    tellListPainted();
    await frame();
    expect(fetch).not.toHaveBeenCalled();
  });
});
