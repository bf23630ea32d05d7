// A source's mark on a 24 × 24 grid as its connector's manifest draws it, else the source's letter.
import { connectorForSource, type Glyph, type GlyphShape } from '../../connectors';
import { sourceColors } from './sourceColors';

interface SourceGlyphProps {
  source: string;
  size: number;
}

function Shape({ shape }: { shape: GlyphShape }) {
  if ('line' in shape) {
    const [x1, y1, x2, y2] = shape.line;
    return <line x1={x1} y1={y1} x2={x2} y2={y2} />;
  }
  if ('rect' in shape) {
    const { x, y, width, height, rx, opacity } = shape.rect;
    return <rect x={x} y={y} width={width} height={height} rx={rx} opacity={opacity} />;
  }
  return <path d={shape.path} stroke-linecap={shape.lineCap} />;
}

function Shapes({ glyph }: { glyph: Glyph }) {
  const { paint } = glyph;
  return (
    <g
      fill={paint.fill}
      stroke={paint.stroke}
      stroke-width={paint.strokeWidth}
      stroke-linecap={paint.lineCap}
      stroke-linejoin={paint.lineJoin}
    >
      {glyph.shapes.map((shape, index) => (
        <Shape key={index} shape={shape} />
      ))}
    </g>
  );
}

export function SourceGlyph({ source, size }: SourceGlyphProps) {
  const color = sourceColors(source).foreground;
  const glyph = connectorForSource(source)?.manifest.glyph;
  if (glyph === undefined) {
    // Array.from keeps a character outside the Basic Multilingual Plane whole.
    const letter = (Array.from(source)[0] ?? '').toUpperCase();
    return (
      <span
        class="source-glyph source-glyph-letter"
        aria-hidden="true"
        style={{ width: size, height: size, fontSize: size, color }}
      >
        {letter}
      </span>
    );
  }
  return (
    <svg
      class="source-glyph"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      style={{ color }}
    >
      <Shapes glyph={glyph} />
    </svg>
  );
}
