// The detail panel: seeded reply kept as a draft, send states and failures in words, decisions that
// are inert while written and hand the focus on, suggested replies streamed in or the note that
// drafting is off, keys.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReplyNotMarkedDone } from '../../actions';
import { ConnectorError } from '../../connectors/errors';
import type { DraftTone } from '../../drafting';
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
    draftingEnabled: false,
    onDraft: vi.fn(() => new Promise<string>(() => {})),
    onOpenSettings: vi.fn(),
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

// A drafting server the test feeds by hand: the pieces as they arrive, then the whole reply or a
// failure, for the request in flight (each waits until the panel has asked).
function drafter() {
  interface Request {
    onText: (soFar: string) => void;
    resolve: (text: string) => void;
    reject: (failure: unknown) => void;
  }
  let current: Request | null = null;
  const onDraft = vi.fn(
    (_tone: DraftTone, onText: (soFar: string) => void) =>
      new Promise<string>((resolve, reject) => {
        current = { onText, resolve, reject };
      }),
  );
  async function inFlight(): Promise<Request> {
    await waitFor(() => expect(current).not.toBeNull());
    return current!;
  }
  async function settle(how: (request: Request) => void) {
    const request = await inFlight();
    current = null;
    how(request);
  }
  return {
    onDraft,
    piece: async (soFar: string) => (await inFlight()).onText(soFar),
    finish: (text: string) => settle((request) => request.resolve(text)),
    fail: (failure: unknown) => settle((request) => request.reject(failure)),
  };
}

const chip = (name: string) => screen.getByRole('button', { name });
const chips = () => ['Brief', 'Friendly', 'Formal'].map(chip);
const pressed = () => chips().map((c) => c.getAttribute('aria-pressed'));
const drafting = () => document.querySelector('.detail-drafting-status')!.textContent;
const question = () => document.querySelector('.detail-replace');

describe('MentionDetail suggested replies', () => {
  it('streams a chip’s suggestion into the read-only editor, then marks its tone', async () => {
    const server = drafter();
    panel({ draftingEnabled: true, onDraft: server.onDraft }, { draftReply: undefined });
    expect(chips().map((c) => [c.title, c.className])).toEqual([
      ['Suggest a brief reply', 'detail-chip'],
      ['Suggest a friendly reply', 'detail-chip'],
      ['Suggest a formal reply', 'detail-chip'],
    ]);
    fireEvent.click(chip('Formal'));
    await waitFor(() => expect(editor().readOnly).toBe(true));
    expect(server.onDraft).toHaveBeenCalledWith('Formal', expect.any(Function));
    expect(editor().getAttribute('aria-busy')).toBe('true');
    expect(drafting()).toBe('Drafting…');
    expect((sendButton() as HTMLButtonElement).disabled).toBe(true);
    await server.piece('Dear');
    await waitFor(() => expect(editor().value).toBe('Dear'));
    await server.piece('Dear Grace,');
    await waitFor(() => expect(editor().value).toBe('Dear Grace,'));
    // Inert but focusable while it streams: a second press asks nothing.
    for (const control of [...chips(), chip('Regenerate')]) {
      expect(control.getAttribute('aria-disabled')).toBe('true');
      expect((control as HTMLButtonElement).disabled).toBe(false);
      fireEvent.click(control);
    }
    expect(server.onDraft).toHaveBeenCalledTimes(1);
    await server.finish('Dear Grace, the notes are fine.');
    await waitFor(() => expect(editor().readOnly).toBe(false));
    expect(editor().value).toBe('Dear Grace, the notes are fine.');
    expect(editor().getAttribute('aria-busy')).toBeNull();
    expect(drafting()).toBe('');
    expect(pressed()).toEqual(['false', 'false', 'true']);
    expect(chips().every((c) => c.getAttribute('aria-disabled') === null)).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('regenerates in the last tone asked, Friendly before any, without asking about a suggestion', async () => {
    const server = drafter();
    panel({ draftingEnabled: true, onDraft: server.onDraft }, { draftReply: undefined });
    const regenerate = chip('Regenerate');
    expect([regenerate.title, regenerate.className]).toEqual([
      'Suggest another reply',
      'detail-regenerate',
    ]);
    const answer = async (text: string) => {
      await server.finish(text);
      await waitFor(() => expect(editor().value).toBe(text));
      await waitFor(() => expect(editor().readOnly).toBe(false));
    };
    fireEvent.click(regenerate);
    await answer('Hi Grace');
    fireEvent.click(chip('Brief'));
    await answer('Looks fine.');
    fireEvent.click(regenerate);
    await waitFor(() => expect(server.onDraft).toHaveBeenCalledTimes(3));
    expect(server.onDraft.mock.calls.map(([tone]) => tone)).toEqual(['Friendly', 'Brief', 'Brief']);
    expect(question()).toBeNull();
    expect(pressed()).toEqual(['true', 'false', 'false']);
  });

  it('asks before a typed draft gives way; "Keep mine" keeps it and asks the server nothing', async () => {
    const server = drafter();
    panel({ draftingEnabled: true, onDraft: server.onDraft });
    fireEvent.click(chip('Brief'));
    expect(question()!.textContent).toContain('Replace what you typed with a suggested reply?');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Replace' }));
    fireEvent.click(screen.getByRole('button', { name: 'Keep mine' }));
    expect(question()).toBeNull();
    expect(document.activeElement).toBe(chip('Brief'));
    expect(editor().value).toBe('On it');
    expect(server.onDraft).not.toHaveBeenCalled();

    fireEvent.input(editor(), { target: { value: 'On it, Grace' } });
    fireEvent.click(chip('Regenerate'));
    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    await waitFor(() =>
      expect(server.onDraft).toHaveBeenCalledWith('Friendly', expect.any(Function)),
    );
    expect(editor().readOnly).toBe(true);
  });

  it('on a failure shows its line with the raw code on hover and puts back what the editor held', async () => {
    const server = drafter();
    panel({ draftingEnabled: true, onDraft: server.onDraft });
    fireEvent.click(chip('Friendly'));
    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    await server.piece('Hello Gr');
    await waitFor(() => expect(editor().value).toBe('Hello Gr'));
    await server.fail(
      new ConnectorError(
        'provider_error',
        'The drafting server does not know the model “tiny”',
        'model_not_found',
      ),
    );
    const line = await screen.findByRole('alert');
    expect([line.className, line.textContent, line.title]).toEqual([
      'detail-drafting-error',
      'The drafting server does not know the model “tiny”',
      'model_not_found',
    ]);
    expect(editor().value).toBe('On it');
    expect(editor().readOnly).toBe(false);
    expect(drafting()).toBe('');
    // The chips stay usable, the text put back is still the user's own, and the next request
    // clears the line.
    fireEvent.click(chip('Formal'));
    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    await waitFor(() => expect(server.onDraft).toHaveBeenCalledTimes(2));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['a suggestion that is left alone', null, []],
    ['a suggestion edited afterwards', 'Sure, Grace!', [['slack-1', 'Sure, Grace!']]],
  ])('writes nothing more for %s than the user’s own text', async (_case, typed, saved) => {
    const server = drafter();
    const onSaveDraft = vi.fn<MentionDetailProps['onSaveDraft']>(() => Promise.resolve());
    const { view } = panel(
      { draftingEnabled: true, onDraft: server.onDraft, onSaveDraft },
      { draftReply: undefined },
    );
    fireEvent.click(chip('Friendly'));
    await server.finish('Sure, Grace.');
    await waitFor(() => expect(editor().value).toBe('Sure, Grace.'));
    if (typed !== null) fireEvent.input(editor(), { target: { value: typed } });
    view.unmount();
    expect(onSaveDraft.mock.calls).toEqual(saved);
  });

  it('stores the typed text before it asks, so the suggestion is written after it', async () => {
    const server = drafter();
    const write = pending();
    const { props } = panel({
      draftingEnabled: true,
      onDraft: server.onDraft,
      onSaveDraft: vi.fn(() => write.promise),
    });
    fireEvent.input(editor(), { target: { value: 'Half a thought' } });
    fireEvent.click(chip('Brief'));
    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    expect(props.onSaveDraft).toHaveBeenCalledWith('slack-1', 'Half a thought');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(server.onDraft).not.toHaveBeenCalled();
    write.resolve();
    await server.finish('Checked.');
    await waitFor(() => expect(editor().value).toBe('Checked.'));
    expect(props.onSaveDraft).toHaveBeenCalledTimes(1);
  });

  it('once closed mid-stream, leaves the next panel alone and writes nothing', async () => {
    const server = drafter();
    const { props, view } = panel(
      { draftingEnabled: true, onDraft: server.onDraft },
      { draftReply: undefined },
    );
    fireEvent.click(chip('Brief'));
    await server.piece('Chec');
    await waitFor(() => expect(editor().value).toBe('Chec'));
    view.rerender(
      <MentionDetail {...props} mention={{ ...base, id: 'slack-2', draftReply: 'Other' }} />,
    );
    await server.piece('Checked');
    await server.finish('Checked.');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(editor().value).toBe('Other');
    expect(editor().readOnly).toBe(false);
    expect(props.onSaveDraft).not.toHaveBeenCalled();
  });

  it('with drafting off keeps the muted controls, and a click says where to turn it on', () => {
    const { props } = panel();
    const controls = [...chips(), chip('Regenerate')];
    for (const control of controls) {
      expect(control.title).toBe('Turn on Reply drafting in Settings to get suggested replies');
      expect(control.getAttribute('aria-disabled')).toBe('true');
      expect(control.getAttribute('aria-pressed')).toBeNull();
      expect((control as HTMLButtonElement).disabled).toBe(false);
    }
    expect(chips().every((c) => c.classList.contains('chip-disabled'))).toBe(true);
    expect(controls[3]!.classList.contains('btn-disabled')).toBe(true);
    expect(document.querySelector('.detail-drafting-note')).toBeNull();
    for (const control of controls) fireEvent.click(control);
    const note = document.querySelector('.detail-drafting-note')!;
    expect(note.textContent).toContain(
      'Reply drafting is off. Turn it on in Settings, under Reply drafting.',
    );
    expect(props.onDraft).not.toHaveBeenCalled();
    expect(editor().value).toBe('On it');
    fireEvent.click(screen.getByRole('button', { name: 'Open Settings' }));
    expect(props.onOpenSettings).toHaveBeenCalledTimes(1);
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
