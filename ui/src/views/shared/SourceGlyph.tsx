// The per-source mark drawn on a 24 × 24 grid: Slack hash, Outlook envelope, Jira/Confluence stacked squares, else a letter.
import { sourceColors } from './sourceColors';

interface SourceGlyphProps {
  source: string;
  size: number;
}

// Eight short strokes: two vertical pairs at x 9 and 15, two horizontal pairs at y 9 and 15.
const slackStrokes: ReadonlyArray<readonly [number, number, number, number]> = [
  [9, 3, 9, 9],
  [9, 15, 9, 21],
  [15, 3, 15, 9],
  [15, 15, 15, 21],
  [3, 9, 9, 9],
  [15, 9, 21, 9],
  [3, 15, 9, 15],
  [15, 15, 21, 15],
];

// Back to front: the faintest square sits top right, the opaque one bottom left.
const stackedSquares: ReadonlyArray<readonly [number, number, number]> = [
  [8, 2, 0.35],
  [5, 6, 0.6],
  [2, 10, 1],
];

function glyphShapes(source: string) {
  switch (source) {
    case 'slack':
      return (
        <g fill="none" stroke="currentColor" stroke-width={2.4} stroke-linecap="round">
          {slackStrokes.map(([x1, y1, x2, y2]) => (
            <line key={`${x1},${y1},${x2},${y2}`} x1={x1} y1={y1} x2={x2} y2={y2} />
          ))}
        </g>
      );
    case 'outlook':
      return (
        <g fill="none" stroke="currentColor" stroke-width={1.8} stroke-linejoin="round">
          <rect x={3} y={5} width={18} height={14} rx={2} />
          <path d="M3.5 6 L12 13 L20.5 6" stroke-linecap="round" />
        </g>
      );
    case 'jira':
    case 'confluence':
      return (
        <g fill="currentColor">
          {stackedSquares.map(([x, y, opacity]) => (
            <rect key={`${x},${y}`} x={x} y={y} width={12} height={12} rx={3} opacity={opacity} />
          ))}
        </g>
      );
    default:
      return null;
  }
}

export function SourceGlyph({ source, size }: SourceGlyphProps) {
  const color = sourceColors(source).foreground;
  const shapes = glyphShapes(source);
  if (shapes === null) {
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
      {shapes}
    </svg>
  );
}
