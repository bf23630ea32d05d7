// Per-source colour pair (background, foreground) as CSS custom property references, keyed by
// mention source or connector id, and the properties themselves from the connectors' manifests.
import { connectorForSource, type Connector } from '../../connectors';

export interface SourceColors {
  background: string;
  foreground: string;
}

const fallback: SourceColors = { background: 'var(--someday-bg)', foreground: 'var(--ink-muted)' };

// References rather than values, so a theme could restate them in one place.
export function sourceColors(source: string): SourceColors {
  const connector = connectorForSource(source);
  if (!connector) return fallback;
  const { id } = connector.manifest;
  return { background: `var(--${id}-bg)`, foreground: `var(--${id})` };
}

// Sets `--<id>` and `--<id>-bg` on `root` for every connector, from its manifest's colours.
export function applySourceColors(root: HTMLElement, connectors: readonly Connector[]): void {
  for (const { manifest } of connectors) {
    root.style.setProperty(`--${manifest.id}`, manifest.colors.foreground);
    root.style.setProperty(`--${manifest.id}-bg`, manifest.colors.background);
  }
}
