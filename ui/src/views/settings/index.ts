// The Settings view and the pieces it is made of.
export { cadenceOptions, type CadenceOption } from './cadenceOptions';
export { ConnectionCard } from './ConnectionCard';
export { formatClock12h } from './formatClock12h';
export { SettingsView } from './SettingsView';
