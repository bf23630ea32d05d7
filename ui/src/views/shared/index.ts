// The pieces every view shares: source colours and badges, the product mark and card ages.
export { formatRelativeTime } from './formatRelativeTime';
export { LogoMark } from './LogoMark';
export { SourceBadge } from './SourceBadge';
export { SourceGlyph } from './SourceGlyph';
export { applySourceColors, sourceColors, type SourceColors } from './sourceColors';
export { afterNextPaint } from './afterNextPaint';
