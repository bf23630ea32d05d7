// The Map view: new mentions arranged by conversation, with a legend and a switch back to Triage.
import { listConnectors } from '../../connectors';
import type { Mention } from '../../store';
import { sourceColors } from '../shared';
import { groupMentions, isEmptyLayout } from './groupMentions';
import { MapCard } from './MapCard';
import { ThreadGroup } from './ThreadGroup';

export interface MapViewProps {
  mentions: readonly Mention[];
  onShowTriage(): void;
}

// Each registered source once, its products listed with slashes.
function MapLegend() {
  return (
    <div class="map-legend" data-testid="map-legend">
      <div class="map-legend-heading">Legend</div>
      {listConnectors().map(({ manifest }) => (
        <div class="map-legend-row" key={manifest.id}>
          <span
            class="map-legend-dot"
            style={{ background: sourceColors(manifest.id).foreground }}
          />
          {manifest.products.join(' / ')}
        </div>
      ))}
      <div class="map-legend-note">Dashed = nothing linked</div>
    </div>
  );
}

// Drawn afresh from the shell's list on every change; the view keeps no state of its own.
export function MapView({ mentions, onShowTriage }: MapViewProps) {
  const layout = groupMentions(mentions);
  return (
    <div class="map-view">
      <div class="map-header">
        <div>
          <h1 class="map-title">Map</h1>
          <p class="map-subtitle">Mentions grouped by Slack thread — most things stand alone.</p>
        </div>
        <div class="view-switch" role="group" aria-label="View">
          {/* Only switches the view: going back to Triage from here neither reloads nor syncs. */}
          <button type="button" class="view-switch-segment" onClick={onShowTriage}>
            Triage
          </button>
          <span class="view-switch-segment view-switch-segment-current" aria-current="true">
            Map
          </span>
        </div>
      </div>
      {/* The cards scroll in a region of their own and the legend sits below it, so the legend
          never covers a card however far the cards are scrolled. The region takes focus so the
          keyboard can scroll it: its cards are not focusable. */}
      <div class="map-canvas">
        <div
          class="map-scroll"
          data-testid="map-scroll"
          role="region"
          aria-label="Mentions by conversation"
          tabIndex={0}
        >
          {isEmptyLayout(layout) ? (
            <p class="map-empty" data-testid="map-empty">
              Nothing to map yet — once a few mentions share a Slack thread, they'll show up here
              connected.
            </p>
          ) : (
            <div class="map-content">
              {layout.groups.map((group) => (
                <ThreadGroup key={group.threadId} group={group} />
              ))}
              {layout.standalone.map((mention) => (
                <MapCard key={mention.id} mention={mention} dashed />
              ))}
            </div>
          )}
        </div>
        <MapLegend />
      </div>
    </div>
  );
}
