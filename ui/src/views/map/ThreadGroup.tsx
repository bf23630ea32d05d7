// A thread on the Map: its oldest new mention as the hub, the later ones hanging from it.
import { MapCard } from './MapCard';
import type { ThreadGroupData } from './groupMentions';

interface ThreadGroupProps {
  group: ThreadGroupData;
}

export function ThreadGroup({ group }: ThreadGroupProps) {
  const [hub, ...linked] = group.mentions;
  if (hub === undefined) return null;
  return (
    <div class="map-thread" data-testid="map-group" data-thread-id={group.threadId}>
      <MapCard mention={hub} hub />
      <div class="map-thread-links">
        {linked.map((mention) => (
          <MapCard key={mention.id} mention={mention} />
        ))}
      </div>
    </div>
  );
}
