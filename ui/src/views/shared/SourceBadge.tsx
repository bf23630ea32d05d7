// A rounded square in the source's background colour that centres the source's glyph.
import { SourceGlyph } from './SourceGlyph';
import { sourceColors } from './sourceColors';

interface SourceBadgeProps {
  source: string;
  size?: number;
  radius?: number;
}

export function SourceBadge({ source, size = 24, radius = size * 0.32 }: SourceBadgeProps) {
  return (
    <span
      class="source-badge"
      data-source={source}
      style={{
        width: size,
        height: size,
        borderRadius: radius,
        background: sourceColors(source).background,
      }}
    >
      <SourceGlyph source={source} size={size * 0.55} />
    </span>
  );
}
