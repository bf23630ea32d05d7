// The detail panel: seeded reply kept as a draft, send states and failures in words, decisions that
// are inert while written and hand the focus on, inert drafting controls, keys.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReplyNotMarkedDone } from '../../actions';
import { ConnectorError } from '../../connectors/errors';
import type { Mention } from '../../store';
import { DRAFT_SAVE_MS, MentionDetail, type MentionDetailProps } from './MentionDetail';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const base: Mention = {
  id: 'slack-1',
  connectorId: 'slack',
  source: 'slack',
  author: 'Grace <script>',
  contextTitle: '#release',
  snippet: 'Can you check?',
  fullContext: 'Can you <b>check</b> the notes?',
  url: '',
  urgencyBucket: 'week',
  draftReply: 'On it',
  status: 'new',
  createdAt: new Date(Date.now() - 2 * 3600_000).toISOString(),
  updatedAt: '2024-05-01T09:00:00.000Z',
};

// A promise the test settles by hand, to look at the panel while a call is in flight.
function pending() {
  let resolve!: () => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function panel(overrides: Partial<MentionDetailProps> = {}, mention: Partial<Mention> = {}) {
  const props: MentionDetailProps = {
    mention: { ...base, ...mention },
    onClose: vi.fn(),
    onSend: vi.fn(() => Promise.resolve()),
    onSnooze: vi.fn(() => Promise.resolve()),
    onDismiss: vi.fn(() => Promise.resolve()),
    onSaveDraft: vi.fn(() => Promise.resolve()),
    ...overrides,
  };
  const view = render(<MentionDetail {...props} />);
  return { props, view };
}

const editor = () =>
  screen.getByRole('textbox', { name: 'Suggested reply' }) as HTMLTextAreaElement;
const sendButton = () => screen.getByRole('button', { name: /Send reply|Sending…/ });

describe('MentionDetail', () => {
  it('shows the message as text, the age, and a reply seeded from the draft with the focus in it', () => {
    panel();
    expect(screen.getByText('Grace <script>')).toBeTruthy();
    expect(screen.getByText('Can you <b>check</b> the notes?')).toBeTruthy();
    expect(document.querySelector('.detail-panel b, .detail-panel script')).toBeNull();
    expect(screen.getByText('Posted 2h ago')).toBeTruthy();
    expect(editor().value).toBe('On it');
    expect(document.activeElement).toBe(editor());
  });

  it('shows a due date in the overdue colours whatever the bucket, and no draft as an empty reply', () => {
    panel({}, { dueDate: 'May 3', urgencyBucket: 'someday', draftReply: undefined });
    expect(screen.getByText('Due May 3').className).toBe('detail-due-pill');
    expect(screen.queryByText(/^Posted/)).toBeNull();
    expect(editor().value).toBe('');
  });

  it('sends exactly the edited text once, reading "Sending…" while in flight', async () => {
    const send = pending();
    const onSend = vi.fn(() => send.promise);
    const { props } = panel({ onSend });
    fireEvent.input(editor(), { target: { value: '  Done, thanks \n' } });
    fireEvent.click(sendButton());
    await waitFor(() => expect(sendButton().textContent).toBe('Sending…'));
    expect((sendButton() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(sendButton());
    expect(onSend).toHaveBeenCalledTimes(1);
    expect(onSend).toHaveBeenCalledWith(props.mention, '  Done, thanks \n');
    send.resolve();
    await waitFor(() => expect(sendButton().textContent).toBe('Send reply'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    [
      'a provider code',
      new Error('channel_not_found'),
      'Failed to send: Slack says this channel no longer exists (channel_not_found)',
    ],
    [
      'a plain text',
      'not_in_channel',
      'Failed to send: Slack says you are not a member of this channel (not_in_channel)',
    ],
    [
      'a source that is gone',
      new ConnectorError('not_connected', 'Nothing was sent. Your reply is kept.'),
      'Failed to send: Nothing was sent. Your reply is kept.',
    ],
    [
      'a reply that went out but was not marked done',
      new ReplyNotMarkedDone('database or disk is full'),
      'Your reply was sent, but Pellora could not mark this item done. The disk is full, so Pellora could not save; free some space and try again',
    ],
    ['no words at all', { code: 7 }, 'Failed to send'],
  ])(
    'on a send failing with %s says so in words and keeps the text',
    async (_kind, failure, shown) => {
      const { props } = panel({ onSend: vi.fn(() => Promise.reject(failure)) });
      fireEvent.input(editor(), { target: { value: 'edited' } });
      fireEvent.click(sendButton());
      expect((await screen.findByRole('alert')).textContent).toBe(shown);
      expect(sendButton().textContent).toBe('Send reply');
      expect(editor().value).toBe('edited');
      expect(props.onClose).not.toHaveBeenCalled();
    },
  );

  it('clears the error line when the next send starts', async () => {
    const second = pending();
    const onSend = vi.fn<MentionDetailProps['onSend']>();
    onSend.mockRejectedValueOnce(new Error('rate_limited')).mockReturnValueOnce(second.promise);
    panel({ onSend });
    fireEvent.click(sendButton());
    await screen.findByRole('alert');
    fireEvent.click(sendButton());
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    second.resolve();
  });

  it('snoozes and dismisses by id, also while a send is in flight', async () => {
    const { props } = panel({ onSend: () => new Promise(() => {}) });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    expect(props.onSnooze).toHaveBeenCalledWith('slack-1');
    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    await waitFor(() => expect(dismiss.getAttribute('aria-disabled')).toBeNull());
    fireEvent.click(dismiss);
    expect(props.onDismiss).toHaveBeenCalledWith('slack-1');
  });

  it.each([
    [
      'Snooze',
      'onSnooze',
      new Error('database is locked'),
      'Failed to snooze: Pellora’s data was busy, so this was not saved; try again',
    ],
    ['Snooze', 'onSnooze', null, 'Failed to snooze'],
    ['Dismiss', 'onDismiss', 'disk I/O error', 'Failed to dismiss: disk I/O error'],
  ] as const)('says in words when %s cannot be stored', async (label, prop, failure, shown) => {
    panel({ [prop]: vi.fn(() => Promise.reject(failure)) });
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
  });

  it('keeps Snooze and Dismiss inert and Send disabled while a decision is written', async () => {
    const write = pending();
    const { props } = panel({ onSnooze: vi.fn(() => write.promise) });
    const snooze = screen.getByRole('button', { name: 'Snooze' });
    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    fireEvent.click(snooze);
    fireEvent.click(snooze);
    fireEvent.click(dismiss);
    fireEvent.click(sendButton());
    expect(props.onSnooze).toHaveBeenCalledTimes(1);
    expect(props.onDismiss).not.toHaveBeenCalled();
    expect(props.onSend).not.toHaveBeenCalled();
    await waitFor(() => expect(snooze.textContent).toBe('Snoozing…'));
    expect(snooze.getAttribute('aria-busy')).toBe('true');
    expect([snooze, dismiss].map((b) => b.getAttribute('aria-disabled'))).toEqual(['true', 'true']);
    expect((sendButton() as HTMLButtonElement).disabled).toBe(true);
    write.reject(new Error('database is locked'));
    await screen.findByRole('alert');
    expect(snooze.textContent).toBe('Snooze');
    expect(dismiss.getAttribute('aria-disabled')).toBeNull();
    fireEvent.click(dismiss);
    expect(props.onDismiss).toHaveBeenCalledTimes(1);
  });

  it('keeps the tone chips and Regenerate inert, named and reachable, with their tooltip', () => {
    const { props } = panel();
    const inert = ['Brief', 'Friendly', 'Formal', 'Regenerate'].map((name) =>
      screen.getByRole('button', { name }),
    );
    for (const control of inert) {
      fireEvent.click(control);
      expect(control.title).toBe('Needs the AI drafting backend — not built yet');
      expect(control.getAttribute('aria-disabled')).toBe('true');
      expect((control as HTMLButtonElement).disabled).toBe(false);
    }
    expect(inert.slice(0, 3).every((chip) => chip.classList.contains('chip-disabled'))).toBe(true);
    expect(inert[3]!.classList.contains('btn-disabled')).toBe(true);
    expect(editor().value).toBe('On it');
    expect(props.onSend).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('closes on the cross, the backdrop and Escape, but not on a click inside the panel', () => {
    const { props } = panel();
    fireEvent.click(screen.getByText('Can you <b>check</b> the notes?'));
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(document.querySelector('.detail-backdrop')!);
    fireEvent.keyDown(editor(), { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });

  it('keeps the edited text across a reload of the same mention and reseeds for another one', () => {
    const { props, view } = panel();
    vi.useFakeTimers();
    fireEvent.input(editor(), { target: { value: 'mine' } });
    view.rerender(<MentionDetail {...props} mention={{ ...base, snippet: 'changed' }} />);
    expect(editor().value).toBe('mine');
    view.rerender(
      <MentionDetail {...props} mention={{ ...base, id: 'slack-2', draftReply: 'x' }} />,
    );
    expect(editor().value).toBe('x');
    // The first mention's text was kept as its draft when its panel gave way.
    expect(props.onSaveDraft).toHaveBeenCalledWith('slack-1', 'mine');
  });

  it('gives the focus back to what opened it when it closes', () => {
    const card = document.createElement('div');
    card.tabIndex = 0;
    document.body.append(card);
    card.focus();
    const { view } = panel();
    expect(document.activeElement).toBe(editor());
    view.unmount();
    expect(document.activeElement).toBe(card);
    card.remove();
  });
});

describe('MentionDetail keyboard', () => {
  it('wraps Tab inside the panel in both directions', () => {
    panel();
    const close = screen.getByRole('button', { name: 'Close' });
    const dismiss = screen.getByRole('button', { name: 'Dismiss' });
    dismiss.focus();
    fireEvent.keyDown(dismiss, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(dismiss);
  });
});

describe('MentionDetail draft', () => {
  it('keeps the typed text once typing pauses, and what is left when the panel closes', () => {
    vi.useFakeTimers();
    const { props, view } = panel();
    fireEvent.input(editor(), { target: { value: 'On it, ' } });
    vi.advanceTimersByTime(DRAFT_SAVE_MS - 1);
    fireEvent.input(editor(), { target: { value: 'On it, looking' } });
    vi.advanceTimersByTime(DRAFT_SAVE_MS);
    expect(props.onSaveDraft).toHaveBeenCalledTimes(1);
    expect(props.onSaveDraft).toHaveBeenLastCalledWith('slack-1', 'On it, looking');
    fireEvent.input(editor(), { target: { value: 'On it, looking now' } });
    view.unmount();
    expect(props.onSaveDraft).toHaveBeenCalledTimes(2);
    expect(props.onSaveDraft).toHaveBeenLastCalledWith('slack-1', 'On it, looking now');
  });

  it('writes nothing when the text is what is stored', () => {
    const { props, view } = panel();
    fireEvent.input(editor(), { target: { value: 'On it!' } });
    fireEvent.input(editor(), { target: { value: 'On it' } });
    view.unmount();
    expect(props.onSaveDraft).not.toHaveBeenCalled();
  });

  it('stores the text before it is sent, and never again after it went out', async () => {
    const order: string[] = [];
    const onSaveDraft = vi.fn(
      async (_id: string, text: string) => void order.push(`draft ${text}`),
    );
    const onSend = vi.fn(async (_m: Mention, text: string) => void order.push(`send ${text}`));
    const { view } = panel({ onSaveDraft, onSend });
    fireEvent.input(editor(), { target: { value: 'Done' } });
    fireEvent.click(sendButton());
    await waitFor(() => expect(onSend).toHaveBeenCalled());
    view.unmount();
    expect(order).toEqual(['draft Done', 'send Done']);
  });

  it('says when the text could not be kept, and tries again on the next change', async () => {
    const onSaveDraft = vi.fn<MentionDetailProps['onSaveDraft']>();
    onSaveDraft.mockRejectedValueOnce('database or disk is full').mockResolvedValue();
    vi.useFakeTimers();
    const { view } = panel({ onSaveDraft });
    fireEvent.input(editor(), { target: { value: 'Typed' } });
    await vi.advanceTimersByTimeAsync(DRAFT_SAVE_MS);
    expect(screen.getByRole('alert').textContent).toMatch(
      /^Your reply could not be kept: The disk is full/,
    );
    view.unmount();
    expect(onSaveDraft.mock.calls).toEqual([
      ['slack-1', 'Typed'],
      ['slack-1', 'Typed'],
    ]);
  });
});

describe('MentionDetail focus after a decision', () => {
  // The Triage list under the panel, as cards carrying their ids; the card of the open mention
  // leaves the list when the decision is stored, as the shell's reload does.
  function list(ids: string[]) {
    const cards = ids.map((id) => {
      const card = document.createElement('div');
      card.className = 'mention-card';
      card.tabIndex = 0;
      card.dataset.mentionId = id;
      document.body.append(card);
      return card;
    });
    return () => cards.forEach((card) => card.remove());
  }

  it.each([
    ['the next card', ['slack-0', 'slack-1', 'slack-2'], 'Snooze', 'slack-2'],
    ['the previous card at the end', ['slack-0', 'slack-1'], 'Dismiss', 'slack-0'],
    ['the next card after a reply', ['slack-0', 'slack-1', 'slack-2'], 'Send reply', 'slack-2'],
  ])('goes to %s', async (_case, ids, label, focused) => {
    const removeAll = list(ids);
    const opener = document.querySelector<HTMLElement>('[data-mention-id="slack-1"]')!;
    opener.focus();
    const decided = vi.fn(async () => opener.remove());
    const { view } = panel({ onSnooze: decided, onDismiss: decided, onSend: decided });
    fireEvent.click(screen.getByRole('button', { name: label }));
    await waitFor(() => expect(decided).toHaveBeenCalled());
    view.unmount();
    expect((document.activeElement as HTMLElement).dataset.mentionId).toBe(focused);
    removeAll();
  });

  it('goes back to the card that opened it when the decision failed and the panel is closed', async () => {
    const removeAll = list(['slack-0', 'slack-1', 'slack-2']);
    const opener = document.querySelector<HTMLElement>('[data-mention-id="slack-1"]')!;
    opener.focus();
    const { view } = panel({ onSnooze: () => Promise.reject(new Error('database is locked')) });
    fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    await screen.findByRole('alert');
    view.unmount();
    expect(document.activeElement).toBe(opener);
    removeAll();
  });
});

describe('MentionDetail layout', () => {
  it('lets the keyboard reach and scroll the message, named for what it is', () => {
    panel();
    const message = screen.getByRole('region', { name: 'Original message' });
    expect(message.tabIndex).toBe(0);
    expect(message.textContent).toContain('Can you <b>check</b> the notes?');
  });
});
