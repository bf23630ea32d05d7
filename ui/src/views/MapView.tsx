// Stand-in for the map of related mentions until that view is built; it already takes the shell's inputs.
import type { Mention } from '../store';

interface MapViewProps {
  mentions: Mention[];
  onShowTriage(): void;
}

export function MapView(_props: MapViewProps) {
  return <section class="view-placeholder">Map</section>;
}
