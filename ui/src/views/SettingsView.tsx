// The Settings view, where the shell imports it from.
export { SettingsView } from './settings';
