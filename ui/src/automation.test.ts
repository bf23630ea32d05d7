// The test-only way in: absent unless the host's configuration asks for it; its poll runs one
// background poll at once.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createShell } from './actions';
import { sandboxConfig } from './connectors/config';
import statements from './store/statements.json';
import { inTimeZone } from './test-support/clock';
import { fakeStore } from './test-support/fakeStore';

vi.mock('./bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

afterEach(() => {
  vi.useRealTimers();
});

describe('installAutomation', () => {
  it('installs nothing in a build without automation', async () => {
    window.__PELLORA_CONFIG__ = sandboxConfig;
    const { installAutomation } = await import('./automation');
    installAutomation(createShell());
    expect(window.__PELLORA_AUTOMATION__).toBeUndefined();
  });

  it('offers a poll that resolves once the whole poll is done', async () => {
    window.__PELLORA_CONFIG__ = { ...sandboxConfig, automation: true };
    const { installAutomation } = await import('./automation');
    installAutomation(createShell());
    // A digest slot is due, so a poll that ran to its end records it.
    inTimeZone('UTC');
    vi.useFakeTimers({ now: new Date('2024-05-01T10:00:00.000Z'), toFake: ['Date'] });
    const store = fakeStore();
    await window.__PELLORA_AUTOMATION__?.poll();
    const queries = store.calls.map((call) => call.args.query);
    expect(queries).toContain(statements.wakeSnoozedMentions);
    expect(queries.at(-1)).toBe(statements.savePreference);
  });
});
