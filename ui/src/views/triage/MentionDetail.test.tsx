// The detail panel: seeded reply, send states and failures, failed decisions, inert drafting controls, keys.
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Mention } from '../../store';
import { MentionDetail, type MentionDetailProps } from './MentionDetail';

afterEach(cleanup);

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
    ['an error', new Error('channel_not_found'), 'channel_not_found'],
    ['a text', 'not_in_channel', 'not_in_channel'],
    ['something else', { code: 7 }, 'Failed to send'],
  ])('on a send failing with %s shows "%s" and keeps the text', async (_kind, failure, shown) => {
    const { props } = panel({ onSend: vi.fn(() => Promise.reject(failure)) });
    fireEvent.input(editor(), { target: { value: 'edited' } });
    fireEvent.click(sendButton());
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
    expect(sendButton().textContent).toBe('Send reply');
    expect(editor().value).toBe('edited');
    expect(props.onClose).not.toHaveBeenCalled();
  });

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

  it('snoozes and dismisses by id, also while a send is in flight', () => {
    const { props } = panel({ onSend: () => new Promise(() => {}) });
    fireEvent.click(sendButton());
    fireEvent.click(screen.getByRole('button', { name: 'Snooze' }));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(props.onSnooze).toHaveBeenCalledWith('slack-1');
    expect(props.onDismiss).toHaveBeenCalledWith('slack-1');
  });

  it.each([
    ['Snooze', 'onSnooze', new Error('database is locked'), 'database is locked'],
    ['Snooze', 'onSnooze', null, 'Failed to snooze'],
    ['Dismiss', 'onDismiss', null, 'Failed to dismiss'],
  ] as const)('says so when %s cannot be stored', async (label, prop, failure, shown) => {
    panel({ [prop]: vi.fn(() => Promise.reject(failure)) });
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect((await screen.findByRole('alert')).textContent).toBe(shown);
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
    fireEvent.input(editor(), { target: { value: 'mine' } });
    view.rerender(<MentionDetail {...props} mention={{ ...base, snippet: 'changed' }} />);
    expect(editor().value).toBe('mine');
    view.rerender(
      <MentionDetail {...props} mention={{ ...base, id: 'slack-2', draftReply: 'x' }} />,
    );
    expect(editor().value).toBe('x');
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
