// UI entry: registers the connectors, loads the shared look and mounts the shell into the page's root element.
import { render } from 'preact';
import './styles/global.css';
import { AppShell } from './views/AppShell';
import { installAutomation } from './automation';
import { registerBuiltInConnectors } from './sync';

registerBuiltInConnectors();
installAutomation();

const root = document.getElementById('root');
if (root) render(<AppShell />, root);
