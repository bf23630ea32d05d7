// The background script: the window's sync, poll, notifications and tray count, run by the host without a web view.
import { readStoredLists } from './actions/actions';
import { createShell } from './actions/shell';
import { installMissingGlobals } from './background/globals';
import { registerBuiltInConnectors } from './connectors/builtIn';
import { installHandover } from './lifecycle/handover';

declare global {
  interface Window {
    // Set by the host before this script runs: whether to sync at once (a hidden start) or not
    // (the window has just synced and handed the poll over).
    __PELLORA_BACKGROUND__?: Readonly<{ syncAtStart: boolean }>;
  }
}

installMissingGlobals();
registerBuiltInConnectors();
const shell = createShell();
installHandover(shell.actions);
// The engine the host runs this in drops unhandled rejections without a word: caught here, logged.
shell.actions
  .start(readStoredLists(), { syncAtStart: window.__PELLORA_BACKGROUND__?.syncAtStart === true })
  .catch((error: unknown) => console.error('The background start failed:', error));
