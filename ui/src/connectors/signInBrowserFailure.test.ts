// A sign-in whose browser cannot be opened: the failure is reported, and the listener that was
// already waiting ends later without surfacing as an unhandled rejection.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { jiraConnector } from './jira';
import { outlookConnector } from './outlook';
import { slackConnector } from './slack';

// A plain function, not a spy: a spy watches every promise it returns, which would hide a
// rejection nobody handles.
let host: (name: string, args: Record<string, unknown>) => Promise<unknown>;
vi.mock('../bridge/invoke', () => ({
  invokeCommand: (name: string, args: Record<string, unknown>) => host(name, args),
}));

const unhandled = vi.fn();
process.on('unhandledRejection', unhandled);
afterEach(() => {
  unhandled.mockReset();
});

describe.each([
  { name: 'Slack', connector: slackConnector },
  { name: 'Outlook', connector: outlookConnector },
  { name: 'Jira & Confluence', connector: jiraConnector },
])('$name sign-in without a browser', ({ connector }) => {
  it('fails with the opener’s text and stores nothing', async () => {
    const names: string[] = [];
    let timeOut: (reason: string) => void = () => undefined;
    const refused = 'Not allowed to open url http://127.0.0.1:1/authorize';
    host = (name) => {
      names.push(name);
      if (name === 'await_oauth_callback') {
        return new Promise((_, reject) => (timeOut = reject));
      }
      if (name === 'plugin:opener|open_url') return Promise.reject(refused);
      return Promise.resolve(null);
    };

    await expect(connector.connect()).rejects.toBe(refused);
    // The listener gives up later, once nobody waits for it any more.
    timeOut('Timed out waiting for the OAuth redirect');
    await new Promise((resolve) => setTimeout(resolve, 0));

    expect(names).toEqual(['await_oauth_callback', 'plugin:opener|open_url']);
    expect(unhandled).not.toHaveBeenCalled();
  });
});
