// The panel's message: formatted by the connector that drew the mention, as elements and never as
// markup, and as written for a source that gives no formatting.
import { cleanup, render } from '@testing-library/preact';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { registerConnector } from '../../connectors/registry';
import { slackConnector } from '../../connectors/slack';
import type { Mention } from '../../store';
import { MentionDetail } from './MentionDetail';

vi.mock('../../bridge/invoke', () => ({ invokeCommand: vi.fn(), invokeResult: vi.fn() }));

beforeAll(() => registerConnector(slackConnector));
afterEach(cleanup);

const mention: Mention = {
  id: 'slack-C1-1714550400.123456',
  connectorId: 'slack',
  source: 'slack',
  author: 'Dana',
  contextTitle: '#release',
  snippet: '',
  fullContext: '',
  url: '',
  urgencyBucket: 'today',
  status: 'new',
  createdAt: '2024-05-01T08:00:00.000Z',
  updatedAt: '2024-05-01T08:00:00.000Z',
};

function message(fullContext: string, source = 'slack'): HTMLElement {
  render(
    <MentionDetail
      mention={{ ...mention, fullContext, source }}
      onClose={vi.fn()}
      onSend={vi.fn()}
      onSnooze={vi.fn()}
      onDismiss={vi.fn()}
      onSaveDraft={vi.fn(() => Promise.resolve())}
      draftingEnabled={false}
      onDraft={vi.fn()}
      onOpenSettings={vi.fn()}
    />,
  );
  return document.querySelector('.detail-message-text') as HTMLElement;
}

describe('the panel message', () => {
  it.each([
    ['strong', '*bold* move', 'bold'],
    ['em', 'an _italic_ word', 'italic'],
    ['s', '~struck~ out', 'struck'],
    ['code', 'run `make test`', 'make test'],
    ['pre', '```\nlet a = 1;\n```', 'let a = 1;'],
    ['blockquote', '&gt; quoted words', 'quoted words'],
    ['ul > li', '• first', 'first'],
  ])('shows %s', (selector, raw, shown) => {
    expect(message(raw).querySelector(selector)?.textContent).toBe(shown);
  });

  it('shows a link as its label, the address on hover, with nothing that navigates the page', () => {
    const shown = message('see <https://example.com/a?b=1&amp;c=2|the docs> and <@U1|dana>');
    const link = shown.querySelector('.rich-link') as HTMLElement;
    expect([link.textContent, link.title]).toEqual(['the docs', 'https://example.com/a?b=1&c=2']);
    expect(shown.querySelector('a')).toBeNull();
    expect(shown.textContent).toBe('see the docs and @dana');
  });

  it.each([
    ['slack', 'Use <b>this</b> &lt;script&gt;alert(1)&lt;/script&gt;'],
    ['mail', 'Use <b>this</b> <script>alert(1)</script>'],
  ])('never reads text from %s as markup', (source, raw) => {
    const shown = message(raw, source);
    expect(shown.textContent).toBe('Use <b>this</b> <script>alert(1)</script>');
    expect(shown.querySelector('b, script')).toBeNull();
  });

  it('shows a source without formatting as written, its lines kept', () => {
    const shown = message('*not bold*\nsecond line', 'mail');
    expect(shown.querySelector('strong')).toBeNull();
    expect(shown.textContent).toContain('*not bold*');
    expect(shown.querySelectorAll('br')).toHaveLength(1);
  });
});
