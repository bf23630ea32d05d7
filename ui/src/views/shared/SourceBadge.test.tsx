// Source colours, glyphs and badges per source from the registered manifests, including a source
// no connector draws.
import { cleanup, render } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { listConnectors, registerBuiltInConnectors } from '../../connectors';
import { LogoMark } from './LogoMark';
import { SourceBadge } from './SourceBadge';
import { SourceGlyph } from './SourceGlyph';
import { applySourceColors, sourceColors } from './sourceColors';

registerBuiltInConnectors();
afterEach(cleanup);

describe('sourceColors', () => {
  it.each([
    ['slack', 'var(--slack-bg)', 'var(--slack)'],
    ['outlook', 'var(--outlook-bg)', 'var(--outlook)'],
    ['jira', 'var(--jira-bg)', 'var(--jira)'],
    ['confluence', 'var(--jira-bg)', 'var(--jira)'],
    ['notes', 'var(--someday-bg)', 'var(--ink-muted)'],
    ['Slack', 'var(--someday-bg)', 'var(--ink-muted)'],
    ['constructor', 'var(--someday-bg)', 'var(--ink-muted)'],
  ])('%s: %s on %s', (source, background, foreground) => {
    expect(sourceColors(source)).toEqual({ background, foreground });
  });

  it('sets the properties the references name from each manifest', () => {
    const root = document.createElement('div');
    applySourceColors(root, listConnectors());
    expect(
      ['--slack', '--slack-bg', '--outlook', '--outlook-bg', '--jira', '--jira-bg'].map((name) =>
        root.style.getPropertyValue(name),
      ),
    ).toEqual([
      'oklch(46% 0.11 305)',
      'oklch(94% 0.02 305)',
      'oklch(44% 0.09 225)',
      'oklch(94% 0.018 225)',
      'oklch(44% 0.1 258)',
      'oklch(94% 0.018 258)',
    ]);
  });
});

function glyph(source: string, size = 24) {
  const { container } = render(<SourceGlyph source={source} size={size} />);
  return container.firstElementChild as HTMLElement;
}

describe('SourceGlyph', () => {
  it('draws Slack as eight round-capped strokes at 9 and 15, unfilled', () => {
    const svg = glyph('slack');
    const group = svg.querySelector('g')!;
    expect(group.getAttribute('fill')).toBe('none');
    expect(group.getAttribute('stroke-width')).toBe('2.4');
    expect(group.getAttribute('stroke-linecap')).toBe('round');
    const strokes = [...svg.querySelectorAll('line')].map((line) =>
      ['x1', 'y1', 'x2', 'y2'].map((a) => line.getAttribute(a)).join(' '),
    );
    expect(strokes.sort()).toEqual(
      [
        '9 3 9 9',
        '9 15 9 21',
        '15 3 15 9',
        '15 15 15 21',
        '3 9 9 9',
        '15 9 21 9',
        '3 15 9 15',
        '15 15 21 15',
      ].sort(),
    );
  });

  it('draws Outlook as an envelope with a flap', () => {
    const svg = glyph('outlook');
    const rect = svg.querySelector('rect')!;
    expect(['x', 'y', 'width', 'height', 'rx'].map((a) => rect.getAttribute(a))).toEqual([
      '3',
      '5',
      '18',
      '14',
      '2',
    ]);
    const flap = svg.querySelector('path')!;
    expect(flap.getAttribute('d')).toBe('M3.5 6 L12 13 L20.5 6');
    expect(flap.getAttribute('stroke-linecap')).toBe('round');
    const group = svg.querySelector('g')!;
    expect(group.getAttribute('fill')).toBe('none');
    expect(group.getAttribute('stroke-width')).toBe('1.8');
    expect(group.getAttribute('stroke-linejoin')).toBe('round');
  });

  it.each(['jira', 'confluence'])('draws %s as three stacked filled squares', (source) => {
    const squares = [...glyph(source).querySelectorAll('rect')].map((rect) =>
      ['x', 'y', 'width', 'height', 'rx', 'opacity'].map((a) => rect.getAttribute(a)).join(' '),
    );
    expect(squares).toEqual(['8 2 12 12 3 0.35', '5 6 12 12 3 0.6', '2 10 12 12 3 1']);
    expect(glyph(source).querySelector('g')!.getAttribute('fill')).toBe('currentColor');
  });

  it('scales the 24 grid to the size and paints in the source foreground', () => {
    const svg = glyph('slack', 16.5);
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    expect(svg.getAttribute('width')).toBe('16.5');
    expect(svg.style.color).toBe('var(--slack)');
  });

  it.each([
    ['notes', 'N'],
    ['github', 'G'],
    ['élan', 'É'],
  ])('draws an unknown source %s as its bold first letter %s', (source, letter) => {
    const element = glyph(source, 13);
    expect(element.tagName).not.toBe('svg');
    expect(element.textContent).toBe(letter);
    expect(element.style.fontSize).toBe('13px');
    expect(element.style.color).toBe('var(--ink-muted)');
  });

  it('renders source text as text, never as markup', () => {
    const element = glyph('<b>x</b>');
    expect(element.textContent).toBe('<');
    expect(element.querySelector('b')).toBeNull();
  });
});

describe('SourceBadge', () => {
  function badge(props: { source: string; size?: number; radius?: number }) {
    const { container } = render(<SourceBadge {...props} />);
    return container.firstElementChild as HTMLElement;
  }

  it('defaults to 24 with a radius of 0.32 × size and a glyph of 0.55 × size', () => {
    const element = badge({ source: 'outlook' });
    expect(element.style.width).toBe('24px');
    expect(element.style.height).toBe('24px');
    expect(element.style.borderRadius).toBe(`${24 * 0.32}px`);
    expect(element.querySelector('svg')!.getAttribute('width')).toBe(`${24 * 0.55}`);
  });

  it.each([
    ['slack', 30, 9, 'var(--slack-bg)'],
    ['confluence', 26, 8, 'var(--jira-bg)'],
    ['notes', 22, 8, 'var(--someday-bg)'],
  ])('%s at %i with radius %i fills with %s', (source, size, radius, background) => {
    const element = badge({ source, size, radius });
    expect(element.style.width).toBe(`${size}px`);
    expect(element.style.borderRadius).toBe(`${radius}px`);
    expect(element.style.background).toBe(background);
    expect(element.classList.contains('source-badge')).toBe(true);
  });
});

describe('LogoMark', () => {
  it('centres a white dot and a half-opaque ring on the accent square', () => {
    const { container } = render(<LogoMark size={44} radius={13} glyphSize={22} />);
    const mark = container.firstElementChild as HTMLElement;
    expect(mark.classList.contains('logo-mark')).toBe(true);
    expect([mark.style.width, mark.style.height, mark.style.borderRadius]).toEqual([
      '44px',
      '44px',
      '13px',
    ]);
    const svg = mark.querySelector('svg')!;
    expect([svg.getAttribute('width'), svg.getAttribute('viewBox')]).toEqual(['22', '0 0 24 24']);
    const [dot, ring] = [...svg.querySelectorAll('circle')];
    expect(['cx', 'cy', 'r', 'fill'].map((a) => dot!.getAttribute(a))).toEqual([
      '12',
      '12',
      '3.5',
      'white',
    ]);
    expect(
      ['r', 'fill', 'stroke', 'stroke-width', 'opacity'].map((a) => ring!.getAttribute(a)),
    ).toEqual(['8.5', 'none', 'white', '1.6', '0.5']);
  });
});
