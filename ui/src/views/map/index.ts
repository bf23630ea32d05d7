// The Map view and its pieces, as the shell draws them.
export { groupMentions, type MapLayout, type ThreadGroupData } from './groupMentions';
export { MapCard, type MapCardVariant } from './MapCard';
export { MapView, type MapViewProps } from './MapView';
export { ThreadGroup } from './ThreadGroup';
