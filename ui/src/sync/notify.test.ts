// One notification for a list of mentions: the permission steps, the commands sent, titles and bodies.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../store/types';
import { fakeBridge } from '../test-support/fakeBridge';

vi.mock('../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

// The permission value lives in module state and starts as the page loads, so each test gets a
// freshly loaded page.
let notify: typeof import('./notify');
let plugin: typeof import('./notificationPlugin');
beforeEach(async () => {
  vi.resetModules();
  notify = await import('./notify');
  plugin = await import('./notificationPlugin');
});

function mention(contextTitle: string, author: string): Mention {
  return {
    id: `slack-${contextTitle}`,
    connectorId: 'slack',
    source: 'slack',
    author,
    contextTitle,
    snippet: '',
    fullContext: '',
    url: '',
    urgencyBucket: 'today',
    status: 'new',
    createdAt: '2024-05-01T09:00:00.000Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
  };
}

const ana = mention('#design', 'Ana');
const bo = mention('Q3 plan', 'Bo');
const cy = mention('PEL-7', 'Cy');

// The host on this desktop: always granted.
const grantingHost = (name: string) =>
  name === 'plugin:notification|request_permission'
    ? 'granted'
    : name === 'plugin:notification|is_permission_granted'
      ? true
      : null;

describe('notifyNewMentions', () => {
  it.each([
    { mentions: [ana], title: '1 new thing needs you', body: '#design \u00b7 Ana' },
    {
      mentions: [ana, bo],
      title: '2 new things need you',
      body: "Open Pellora to see what's new.",
    },
    {
      mentions: [ana, bo, cy],
      title: '3 new things need you',
      body: "Open Pellora to see what's new.",
    },
  ])('$title: $body', async ({ mentions, title, body }) => {
    const calls = fakeBridge(grantingHost);
    await notify.notifyNewMentions(mentions);
    expect(calls.at(-1)).toEqual({
      name: 'plugin:notification|notify',
      args: { options: { title, body } },
    });
  });

  it('asks once per run: the first goes through the request, later ones pass at once', async () => {
    const calls = fakeBridge(grantingHost);
    expect(plugin.notificationPermission()).toBe('denied');
    await notify.notifyNewMentions([ana]);
    await notify.notifyNewMentions([bo]);
    expect(calls.map((call) => call.name)).toEqual([
      'plugin:notification|request_permission',
      'plugin:notification|notify',
      'plugin:notification|notify',
    ]);
    expect(plugin.notificationPermission()).toBe('granted');
  });

  it('shows nothing and asks nothing for an empty list', async () => {
    const calls = fakeBridge(grantingHost);
    await notify.notifyNewMentions([]);
    expect(calls).toEqual([]);
  });

  it.each([
    { answer: 'denied', value: 'denied' },
    { answer: 'prompt', value: 'default' },
    { answer: 'prompt-with-rationale', value: 'default' },
  ])('a request answered $answer shows nothing and leaves $value', async ({ answer, value }) => {
    const calls = fakeBridge(() => answer);
    await notify.notifyNewMentions([ana]);
    expect(calls.map((call) => call.name)).toEqual(['plugin:notification|request_permission']);
    expect(plugin.notificationPermission()).toBe(value);
  });

  it.each([
    { granted: true, sent: ['is_permission_granted', 'notify'] },
    { granted: false, sent: ['is_permission_granted', 'request_permission', 'notify'] },
    { granted: null, sent: ['is_permission_granted', 'request_permission', 'notify'] },
  ])('while undecided the host is asked first: $granted', async ({ granted, sent }) => {
    // A first request answered "prompt" leaves the value undecided.
    fakeBridge(() => 'prompt');
    await notify.notifyNewMentions([ana]);
    const calls = fakeBridge((name) =>
      name === 'plugin:notification|is_permission_granted' ? granted : grantingHost(name),
    );
    await notify.notifyNewMentions([ana]);
    expect(calls.map((call) => call.name)).toEqual(
      sent.map((name) => `plugin:notification|${name}`),
    );
  });

  it('fails with a failed request and shows nothing', async () => {
    const calls = fakeBridge(() => Promise.reject('the notification service is not running'));
    await expect(notify.notifyNewMentions([ana])).rejects.toBe(
      'the notification service is not running',
    );
    expect(calls.map((call) => call.name)).toEqual(['plugin:notification|request_permission']);
  });

  it('does not wait for the host to show it, and a refused show only reaches the console', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let refuse: (reason: string) => void = () => undefined;
    fakeBridge((name) =>
      name === 'plugin:notification|notify'
        ? new Promise((_, reject) => (refuse = reject))
        : grantingHost(name),
    );
    await notify.notifyNewMentions([ana]);
    refuse('missing field `body`');
    await vi.waitFor(() =>
      expect(log).toHaveBeenCalledWith('Notification failed:', 'missing field `body`'),
    );
    log.mockRestore();
  });
});
