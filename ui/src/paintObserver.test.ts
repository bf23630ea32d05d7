// The start-up benchmark's ping: one request to the configured observer after the next frame, naming
// the Triage cards that frame drew, and none at all in a build that configures no observer.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { sandboxConfig } from './connectors/config';

const frame = () => new Promise((r) => setTimeout(r, 50));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
  document.body.replaceChildren();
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

  it('names the mentions whose Triage cards are in the document when it leaves', async () => {
    const fetch = vi.fn((_url: string, _init: RequestInit) => Promise.resolve(new Response(null)));
    vi.stubGlobal('fetch', fetch);
    window.__PELLORA_CONFIG__ = { ...sandboxConfig, paintObserver: 'http://127.0.0.1:9/painted' };
    const { tellListPainted } = await import('./paintObserver');
    for (const [id, cls] of [
      ['slack-C1-1', 'mention-card'],
      ['jira-PEL-2', 'mention-card'],
      // A Map card is not Triage's.
      ['outlook-3', 'map-card'],
    ] as const) {
      const el = document.createElement('div');
      el.className = cls;
      el.dataset.mentionId = id;
      document.body.append(el);
    }
    tellListPainted();
    await frame();
    const body = JSON.parse(String(fetch.mock.calls[0]![1].body)) as { mentions: string[] };
    expect(body.mentions).toEqual(['slack-C1-1', 'jira-PEL-2']);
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
