// What a source is to the rest of the app: its id, names, colours, mark, sign-in port and the
// service addresses it needs. Views and the sync read these; none of them names a source.

// CSS colour values; the shell turns them into the custom properties `--<id>` and `--<id>-bg`.
export interface SourceColors {
  foreground: string;
  background: string;
}

// What the shapes of a mark share, as SVG presentation attributes.
export interface GlyphPaint {
  fill: 'none' | 'currentColor';
  stroke?: 'currentColor';
  strokeWidth?: number;
  lineCap?: 'round';
  lineJoin?: 'round';
}

export type GlyphShape =
  | { line: readonly [x1: number, y1: number, x2: number, y2: number] }
  | {
      rect: {
        x: number;
        y: number;
        width: number;
        height: number;
        rx?: number;
        opacity?: number;
      };
    }
  | { path: string; lineCap?: 'round' };

// A mark on a 24 × 24 grid, painted in the source's foreground colour.
export interface Glyph {
  paint: GlyphPaint;
  shapes: readonly GlyphShape[];
}

export interface ConnectorManifest<Config = unknown> {
  // The connector's id: also the source of its mentions and the provider of its connection row.
  readonly id: string;
  // The products the source covers, e.g. Jira and Confluence. Settings and the sidebar join them
  // with " & ", the Map's legend with " / ".
  readonly products: readonly string[];
  // The products joined with " & ": how the source is named in its cards and messages.
  readonly displayName: string;
  // The mention sources drawn as this one: its id first, then any other names its items carry.
  readonly sources: readonly string[];
  readonly colors: SourceColors;
  readonly glyph: Glyph;
  // Where the provider sends the browser back after sign-in: a loopback listener on this port.
  readonly redirect: { readonly host: '127.0.0.1' | 'localhost'; readonly port: number };
  // This build's service addresses and client id for the source, read at each use.
  config(): Readonly<Config>;
}

export interface ManifestFields<Config> {
  id: string;
  products: readonly string[];
  // Other mention sources drawn as this one.
  aliases?: readonly string[];
  colors: SourceColors;
  glyph: Glyph;
  redirect: { host: '127.0.0.1' | 'localhost'; port: number };
  config(): Readonly<Config>;
}

export function defineManifest<Config>(fields: ManifestFields<Config>): ConnectorManifest<Config> {
  const { aliases = [], ...rest } = fields;
  return Object.freeze({
    ...rest,
    displayName: fields.products.join(' & '),
    sources: Object.freeze([fields.id, ...aliases]),
  });
}

export function redirectUri(manifest: ConnectorManifest): string {
  return `http://${manifest.redirect.host}:${manifest.redirect.port}/callback`;
}
