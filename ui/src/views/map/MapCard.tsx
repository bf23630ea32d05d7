// One mention on the Map: badge, title, author and age; a hub, a linked or a dashed stand-alone card.
import type { Mention } from '../../store';
import { formatRelativeTime, SourceBadge } from '../shared';

export type MapCardVariant = 'hub' | 'linked' | 'dashed';

interface MapCardProps {
  mention: Mention;
  hub?: boolean;
  dashed?: boolean;
}

// The Map is read-only: a card is neither a button nor focusable, and nothing listens for clicks.
export function MapCard({ mention, hub = false, dashed = false }: MapCardProps) {
  const variant: MapCardVariant = hub ? 'hub' : dashed ? 'dashed' : 'linked';
  return (
    <div
      class={`map-card map-card-${variant}`}
      data-testid="map-card"
      data-mention-id={mention.id}
      data-variant={variant}
    >
      <div class="map-card-top">
        <SourceBadge source={mention.source} size={hub ? 24 : 22} radius={8} />
        <span class="map-card-title">{mention.contextTitle}</span>
      </div>
      <div class="map-card-meta">
        {mention.author} · {formatRelativeTime(mention.createdAt)}
      </div>
    </div>
  );
}
