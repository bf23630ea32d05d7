// The Map as drawn: thread groups and dashed cards with their variants, the empty state, the legend and the switch.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerBuiltInConnectors } from '../../connectors';
import type { Mention } from '../../store';
import { mentionRecord } from '../../test-support/rows';
import { MapView } from './MapView';

// The legend and the badges read the registered sources.
registerBuiltInConnectors();

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function view(mentions: Mention[]) {
  const onShowTriage = vi.fn();
  render(<MapView mentions={mentions} onShowTriage={onShowTriage} />);
  return onShowTriage;
}

const cards = (scope: ParentNode = document) =>
  [...scope.querySelectorAll<HTMLElement>('[data-testid="map-card"]')].map((card) => [
    card.dataset.mentionId,
    card.dataset.variant,
    card.querySelector<HTMLElement>('.source-badge')!.style.width,
  ]);

const legendText = ['Legend', 'Slack', 'Outlook', 'Jira / Confluence', 'Dashed = nothing linked'];

describe('MapView', () => {
  it('draws thread groups first, hub then linked, and every other new mention dashed', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-05-01T12:00:00.000Z'));
    view([
      mentionRecord('reply', {
        threadId: 't1',
        createdAt: '2024-05-01T11:00:00.000Z',
        contextTitle: '<b>#release</b>',
      }),
      mentionRecord('alone', { createdAt: '2024-05-01T10:30:00.000Z', source: 'jira' }),
      mentionRecord('lone', { threadId: 't2', createdAt: '2024-05-01T10:20:00.000Z' }),
      mentionRecord('gone', { threadId: 't2', status: 'done' }),
      mentionRecord('root', {
        threadId: 't1',
        createdAt: '2024-05-01T09:00:00.000Z',
        author: 'Ada',
        source: 'outlook',
      }),
    ]);

    const groups = screen.getAllByTestId('map-group');
    expect(groups.map((g) => g.dataset.threadId)).toEqual(['t1']);
    expect(cards(groups[0])).toEqual([
      ['root', 'hub', '24px'],
      ['reply', 'linked', '22px'],
    ]);
    expect(cards()).toEqual([
      ['root', 'hub', '24px'],
      ['reply', 'linked', '22px'],
      ['alone', 'dashed', '22px'],
      ['lone', 'dashed', '22px'],
    ]);

    const hub = groups[0]!.querySelector<HTMLElement>('[data-mention-id="root"]')!;
    expect(hub.classList.contains('map-card-hub')).toBe(true);
    expect(hub.querySelector('.source-badge')!.getAttribute('data-source')).toBe('outlook');
    expect(within(hub).getByText('Ada · 3h ago')).toBeTruthy();
    // Titles from the sources are text, never markup.
    expect(screen.getByText('<b>#release</b>')).toBeTruthy();
    expect(document.querySelector('.map-card b')).toBeNull();

    expect(screen.queryByTestId('map-empty')).toBeNull();
    expect(screen.getByTestId('map-legend').textContent).toBe(legendText.join(''));
  });

  it('with nothing new shows the empty text and the legend, no cards', () => {
    view([mentionRecord('snoozed', { status: 'snoozed', threadId: 't1' })]);
    expect(screen.getByTestId('map-empty').textContent).toBe(
      "Nothing to map yet — once a few mentions share a Slack thread, they'll show up here connected.",
    );
    expect(screen.getByTestId('map-legend').textContent).toBe(legendText.join(''));
    expect(screen.queryAllByTestId('map-card')).toEqual([]);
  });

  it('scrolls the cards in a region the keyboard can reach, with the legend outside it', () => {
    view([mentionRecord('a'), mentionRecord('b', { threadId: 't1' })]);
    const region = screen.getByRole('region', { name: 'Mentions by conversation' });
    expect(region.tabIndex).toBe(0);
    expect(within(region).getAllByTestId('map-card')).toHaveLength(2);
    expect(region.contains(screen.getByTestId('map-legend'))).toBe(false);
  });

  it('switches to Triage only through its segment; cards do nothing when clicked', () => {
    const onShowTriage = view([mentionRecord('a'), mentionRecord('b', { threadId: 't1' })]);
    const before = document.body.innerHTML;
    for (const card of screen.getAllByTestId('map-card')) fireEvent.click(card);
    expect(document.body.innerHTML).toBe(before);
    expect(onShowTriage).not.toHaveBeenCalled();

    const switcher = screen.getByRole('group', { name: 'View' });
    expect(within(switcher).getByText('Map').getAttribute('aria-current')).toBe('true');
    expect(within(switcher).queryByRole('button', { name: 'Map' })).toBeNull();
    fireEvent.click(within(switcher).getByRole('button', { name: 'Triage' }));
    expect(onShowTriage).toHaveBeenCalledTimes(1);
  });
});
