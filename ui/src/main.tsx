// UI entry: registers the connectors, loads the shared look and mounts the shell into the page's root element.
import { render } from 'preact';
import './styles/global.css';
import { createShell, readStoredLists } from './actions';
import { installAutomation } from './automation';
import { listConnectors, registerBuiltInConnectors } from './connectors';
import { installHandover } from './lifecycle/handover';
import { AppShell } from './views/AppShell';
import { applySourceColors } from './views/shared';

registerBuiltInConnectors();
applySourceColors(document.documentElement, listConnectors());
const shell = createShell();
installAutomation(shell);
installHandover(shell.actions);

// The store is read as the script starts rather than once the shell has mounted and painted:
// Triage with its list reached the screen about a tenth of a second sooner (bench/startup.bench.mjs).
const stored = readStoredLists();
const root = document.getElementById('root');
if (root) render(<AppShell shell={shell} stored={stored} />, root);
