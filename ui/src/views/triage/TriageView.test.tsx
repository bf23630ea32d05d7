// The Triage list from a mention list: sections, counts, greeting by local hour, cards and keys.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Mention, MentionStatus, UrgencyBucket } from '../../store';
import { inTimeZone } from '../../test-support/clock';
import { FIRST_CARDS } from './cardBudget';
import { TriageView } from './TriageView';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function mention(
  id: string,
  urgencyBucket: UrgencyBucket,
  status: MentionStatus = 'new',
  extra: Partial<Mention> = {},
): Mention {
  return {
    id,
    connectorId: 'slack',
    source: 'slack',
    author: `Author ${id}`,
    contextTitle: `Title ${id}`,
    snippet: `Snippet ${id}`,
    fullContext: `Full ${id}`,
    url: '',
    urgencyBucket,
    status,
    createdAt: '2024-05-01T09:00:00.000Z',
    updatedAt: '2024-05-01T09:00:00.000Z',
    ...extra,
  };
}

function at(localTime: string) {
  inTimeZone('UTC');
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(`2024-05-01T${localTime}:00.000Z`));
}

function view(
  mentions: Mention[],
  userName: string | null = 'Ada',
  onSelect = vi.fn(),
  { connected = true, onOpenSettings = vi.fn() } = {},
) {
  render(
    <TriageView
      mentions={mentions}
      userName={userName}
      connected={connected}
      onSelect={onSelect}
      onOpenSettings={onOpenSettings}
    />,
  );
  return onSelect;
}

const sectionTitles = () =>
  [...document.querySelectorAll('.triage-section')].map((section) => [
    section.querySelector('.triage-section-caption')!.textContent,
    section.querySelector('.triage-section-count')!.textContent,
    [...section.querySelectorAll('.mention-card')].map((card) =>
      card.getAttribute('data-mention-id'),
    ),
  ]);

describe('TriageView', () => {
  it('lists the waiting mentions, by bucket in fixed order, keeping the given order inside each', () => {
    view([
      mention('s1', 'someday'),
      mention('t1', 'today'),
      mention('o-snoozed', 'overdue', 'snoozed'),
      mention('t-done', 'today', 'done'),
      mention('w-draft', 'week', 'draft_ready'),
      mention('t2', 'today'),
      mention('o1', 'overdue'),
    ]);
    expect(sectionTitles()).toEqual([
      ['Overdue', '1', ['o1']],
      ['Today', '2', ['t1', 't2']],
      ['This week', '1', ['w-draft']],
      ['Someday', '1', ['s1']],
    ]);
    expect(screen.getByText('5 things are waiting for you.')).toBeTruthy();
    expect(screen.queryByText('Nothing needs you right now.')).toBeNull();
    // Only the card whose suggested reply waits carries the marker, and says so in its name.
    const marked = [...document.querySelectorAll('.mention-draft-pill')];
    expect(
      marked.map((pill) => [
        pill.closest('.mention-card')!.getAttribute('data-mention-id'),
        pill.textContent,
      ]),
    ).toEqual([['w-draft', 'Draft ready']]);
    expect(screen.getByRole('button', { name: /Title w-draft.*Draft ready/ })).toBeTruthy();
  });

  it('with nothing new shows the greeting, a zero count and the empty line', () => {
    view([mention('a', 'today', 'done')], null);
    expect(document.querySelector('h1')!.textContent).toMatch(/^Good (morning|afternoon|evening)$/);
    expect(screen.getByText('0 things are waiting for you.')).toBeTruthy();
    expect(screen.getByText('Nothing needs you right now.')).toBeTruthy();
    expect(document.querySelector('.triage-section')).toBeNull();
  });

  it('with nothing connected and nothing listed points the way to Settings', () => {
    const onOpenSettings = vi.fn();
    view([], 'Ada', vi.fn(), { connected: false, onOpenSettings });
    expect(screen.getByText('Connect a source to see what needs you here.')).toBeTruthy();
    expect(screen.queryByText('Nothing needs you right now.')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Open Settings' }));
    expect(onOpenSettings).toHaveBeenCalledTimes(1);
  });

  it('with nothing connected still lists what is stored, without the Settings line', () => {
    view([mention('a', 'today')], 'Ada', vi.fn(), { connected: false });
    expect(screen.queryByRole('button', { name: 'Open Settings' })).toBeNull();
    expect(sectionTitles()).toEqual([['Today', '1', ['a']]]);
  });

  it('keeps the count wording for one', () => {
    view([mention('a', 'week')]);
    expect(screen.getByText('1 things are waiting for you.')).toBeTruthy();
  });

  it.each([
    ['11:59', 'Ada', 'Good morning, Ada'],
    ['12:00', 'Ada', 'Good afternoon, Ada'],
    ['17:59', null, 'Good afternoon'],
    ['18:00', 'Ada', 'Good evening, Ada'],
    ['00:30', '', 'Good morning'],
    ['00:30', '   ', 'Good morning'],
    ['09:00', '  Ada  ', 'Good morning, Ada'],
  ])('at %s local with name %s greets "%s"', (time, name, heading) => {
    at(time);
    view([], name);
    expect(document.querySelector('h1')!.textContent).toBe(heading);
  });

  it('uses the local hour, not the UTC one', () => {
    inTimeZone('Asia/Tokyo');
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-05-01T10:00:00.000Z')); // 19:00 in Tokyo
    view([], null);
    expect(document.querySelector('h1')!.textContent).toBe('Good evening');
  });

  it('shows a due date in words in its bucket colours, otherwise the age, and never renders markup', () => {
    at('12:00');
    view([
      mention('due', 'week', 'new', { dueDate: '2024-05-03' }),
      mention('aged', 'week', 'new', {
        createdAt: '2024-05-01T09:00:00.000Z',
        contextTitle: '<img src=x onerror=alert(1)>',
        snippet: '<b>bold</b>',
      }),
    ]);
    const pill = document.querySelector('.due-pill') as HTMLElement;
    expect(pill.textContent).toBe('Fri 3 May');
    expect(pill.title).toBe('Due Fri 3 May');
    expect(pill.style.background).toBe('var(--week-bg)');
    expect(pill.style.color).toBe('var(--week)');
    expect(screen.getByText('3h ago')).toBeTruthy();
    expect(screen.getByText('<b>bold</b>')).toBeTruthy();
    expect(document.querySelector('.triage-view img, .triage-view b')).toBeNull();
  });

  it('selects a card by click, Enter or Space', () => {
    const onSelect = view([mention('a', 'today'), mention('b', 'today')]);
    const [first, second] = [...document.querySelectorAll<HTMLElement>('.mention-card')];
    fireEvent.click(first!);
    fireEvent.keyDown(second!, { key: 'Enter' });
    fireEvent.keyDown(first!, { key: ' ' });
    fireEvent.keyDown(first!, { key: 'x' });
    expect(onSelect.mock.calls).toEqual([['a'], ['b'], ['a']]);
  });

  it('moves the focus with j and k across sections, stopping at the ends', () => {
    view([mention('t1', 'today'), mention('o1', 'overdue'), mention('s1', 'someday')]);
    const focused = () => (document.activeElement as HTMLElement).getAttribute('data-mention-id');
    const press = (key: string) =>
      fireEvent.keyDown(document.activeElement ?? document.body, { key });
    press('j');
    expect(focused()).toBe('o1');
    press('j');
    press('j');
    press('j');
    expect(focused()).toBe('s1');
    press('k');
    expect(focused()).toBe('t1');
    (document.activeElement as HTMLElement).blur();
    press('k');
    expect(focused()).toBe('s1');
  });

  it('leaves j and k alone in a text field and inside an open dialog', () => {
    view([mention('a', 'today'), mention('b', 'today')]);
    const field = document.createElement('textarea');
    const dialog = document.createElement('div');
    dialog.setAttribute('aria-modal', 'true');
    const button = document.createElement('button');
    dialog.append(button);
    document.body.append(field, dialog);
    for (const target of [field, button]) {
      target.focus();
      fireEvent.keyDown(target, { key: 'j' });
      expect(document.activeElement).toBe(target);
    }
    field.remove();
    dialog.remove();
  });

  it('lets the author give way before the title, with the whole name on hover', () => {
    view([mention('a', 'today', 'new', { author: 'Bartholomew Featherstonehaugh-Smythe' })]);
    const author = document.querySelector<HTMLElement>('.mention-card-author')!;
    expect(author.title).toBe('Bartholomew Featherstonehaugh-Smythe');
    expect(author.textContent).toBe('· Bartholomew Featherstonehaugh-Smythe');
  });

  it('gives every card the name it shows and a place in the Tab order', () => {
    view([mention('a', 'today')]);
    const card = screen.getByRole('button', { name: /^Title a\s*· Author a\s*Snippet a/ });
    expect(card.tabIndex).toBe(0);
  });

  it('draws a long list a screenful first, then the rest in display order, counts whole throughout', async () => {
    const buckets: UrgencyBucket[] = ['someday', 'overdue', 'week', 'today'];
    const many = Array.from({ length: 400 }, (_, i) => mention(`m${i}`, buckets[i % 4]!));
    view(many);
    const cards = () => [...document.querySelectorAll<HTMLElement>('.mention-card')];
    const counts = () =>
      [...document.querySelectorAll('.triage-section-count')].map((c) => c.textContent);
    expect(cards()).toHaveLength(FIRST_CARDS);
    expect(counts()).toEqual(['100', '100', '100', '100']);
    expect(screen.getByText('400 things are waiting for you.')).toBeTruthy();
    // The first screenful is the top of the list: overdue first.
    expect(cards()[0]?.dataset.mentionId).toBe('m1');
    await waitFor(() => expect(cards()).toHaveLength(400), { timeout: 5000 });
    const order = cards().map((c) => c.dataset.mentionId);
    expect(order.slice(0, 3)).toEqual(['m1', 'm5', 'm9']);
    expect(order.slice(100, 103)).toEqual(['m3', 'm7', 'm11']);
  });
});
