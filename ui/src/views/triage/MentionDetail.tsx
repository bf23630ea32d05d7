// The mention detail panel over the right of the window: the message, an editable reply kept as
// the mention's draft, suggested replies in three tones, and the three decisions (send, snooze,
// dismiss), with the failure of any of them shown in words above the buttons.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ReplyNotMarkedDone } from '../../actions';
import { ConnectorError } from '../../connectors/errors';
import { mentionDetailText } from '../../connectors/registry';
import { DRAFT_TONES, type DraftTone } from '../../drafting';
import { describeFailure } from '../../errors/humanText';
import type { Mention } from '../../store';
import { formatRelativeTime, SourceBadge } from '../shared';
import { RichTextView } from '../shared/RichTextView';
import { dueText } from './dueText';
import '../../styles/detail-drafting.css';

export interface MentionDetailProps {
  mention: Mention;
  onClose: () => void;
  // Rejects with the reason when the reply could not be sent.
  onSend: (mention: Mention, text: string) => Promise<void>;
  onSnooze: (id: string) => Promise<void>;
  onDismiss: (id: string) => Promise<void>;
  // Keeps the typed reply as the mention's draft; rejects when the store refused it.
  onSaveDraft: (id: string, text: string) => Promise<void>;
  draftingEnabled: boolean;
  // Asks for a suggested reply, showing it to onText as it grows; on success it is already stored
  // as the mention's draft. Rejects with the line to show.
  onDraft: (tone: DraftTone, onText: (soFar: string) => void) => Promise<string>;
  onOpenSettings: () => void;
}

const DRAFTING_OFF_TITLE = 'Turn on Reply drafting in Settings to get suggested replies';
const TONE_TITLES: Record<DraftTone, string> = {
  Brief: 'Suggest a brief reply',
  Friendly: 'Suggest a friendly reply',
  Formal: 'Suggest a formal reply',
};
// Regenerate before any chip was pressed.
const FIRST_TONE: DraftTone = 'Friendly';
// Long enough that a typist's pauses between words write nothing; short enough that a crash loses
// at most the last few words.
export const DRAFT_SAVE_MS = 500;

// A new mention id starts a fresh panel, so the reply is seeded from its own draft every time.
export function MentionDetail(props: MentionDetailProps) {
  return <MentionPanel key={props.mention.id} {...props} />;
}

// Tab wraps inside the panel, so the keyboard never wanders onto the cards under the backdrop.
function keepTabInside(event: KeyboardEvent) {
  if (event.key !== 'Tab') return;
  const panel = event.currentTarget as HTMLElement;
  const stops = [
    ...panel.querySelectorAll<HTMLElement>('button:not(:disabled), textarea, [tabindex="0"]'),
  ];
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last?.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first?.focus();
  }
}

// A failure as one line: the decision that failed, then why in words a person reads. The original
// text stays in the log (the actions write it) and on hover.
interface FailureLine {
  text: string;
  raw?: string;
}

function failureLine(lead: string, failure: unknown): FailureLine {
  if (failure instanceof ReplyNotMarkedDone) {
    const why = describeFailure(failure.storeFailure);
    return { text: `${failure.message} ${why.text}`, ...(why.raw ? { raw: why.raw } : {}) };
  }
  const why = describeFailure(failure);
  // A failure without words of its own says only which decision failed.
  if (why.text === describeFailure(undefined).text && why.raw === undefined) return { text: lead };
  return { text: `${lead}: ${why.text}`, ...(why.raw ? { raw: why.raw } : {}) };
}

// A suggestion's failure comes already worded for the screen; its raw code goes on hover.
function draftingFailure(failure: unknown): FailureLine {
  if (failure instanceof ConnectorError) {
    const raw = failure.providerCode;
    return { text: failure.message, ...(raw ? { raw } : {}) };
  }
  const why = describeFailure(failure);
  return { text: why.text, ...(why.raw ? { raw: why.raw } : {}) };
}

// The cards beside this mention's in the list, nearest after it first: where the focus goes once
// the mention leaves the list, so the next j goes on from there.
function neighbours(id: string): string[] {
  const cards = [...document.querySelectorAll<HTMLElement>('.mention-card')];
  const at = cards.findIndex((card) => card.dataset.mentionId === id);
  if (at < 0) return [];
  return [cards[at + 1], cards[at - 1]].flatMap((card) => card?.dataset.mentionId ?? []);
}

function focusCard(ids: readonly string[]): boolean {
  const cards = [...document.querySelectorAll<HTMLElement>('.mention-card')];
  for (const id of ids) {
    const card = cards.find((c) => c.dataset.mentionId === id);
    if (card) {
      card.focus();
      return true;
    }
  }
  return false;
}

type Decision = 'snooze' | 'dismiss';

function MentionPanel({
  mention,
  onClose,
  onSend,
  onSnooze,
  onDismiss,
  onSaveDraft,
  draftingEnabled,
  onDraft,
  onOpenSettings,
}: MentionDetailProps) {
  const [reply, setReply] = useState(mention.draftReply ?? '');
  // Read once per mention, not on every keystroke in the reply.
  const message = useMemo(() => mentionDetailText(mention), [mention]);
  const [sending, setSending] = useState(false);
  const [deciding, setDeciding] = useState<Decision | null>(null);
  // The same, at once: two presses in one frame both see the state from before either.
  const decidingNow = useRef(false);
  const [error, setError] = useState<FailureLine | null>(null);
  const [draftError, setDraftError] = useState<string | null>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  // A decision that succeeds closes the panel; its late state changes must not land after that.
  const open = useRef(true);
  // The text in the editor, what the store holds as the draft (null: not known after a failed
  // write), and the pending timed write.
  const typed = useRef(reply);
  const stored = useRef<string | null>(reply);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Set while a reply is on its way and after it went out: the sent text is not kept as a draft.
  const replying = useRef(false);
  // Where the focus goes when the panel closes after a send, snooze or dismiss took the mention
  // off the list.
  const focusAfter = useRef<string[] | null>(null);
  // Suggested replies: the tone last asked for, one streaming in (and the same at once, against a
  // second press in one frame), the tone waiting on the user's word before typed text gives way,
  // and the lines under the chips.
  const [tone, setTone] = useState<DraftTone | null>(null);
  const [streaming, setStreaming] = useState(false);
  const streamingNow = useRef(false);
  const [replacing, setReplacing] = useState<DraftTone | null>(null);
  const [offNote, setOffNote] = useState(false);
  const [draftingError, setDraftingError] = useState<FailureLine | null>(null);
  // The last suggestion that arrived whole: text equal to it is not the user's own to lose.
  const suggestion = useRef<string | null>(null);
  // The chip or Regenerate that raised the question, to take the focus back once it is answered.
  const asker = useRef<HTMLElement | null>(null);
  const replaceButton = useRef<HTMLButtonElement>(null);

  function saveDraft(): Promise<void> {
    clearTimeout(timer.current);
    timer.current = undefined;
    const text = typed.current;
    if (text === stored.current) return Promise.resolve();
    stored.current = text;
    return onSaveDraft(mention.id, text).then(
      () => {
        if (open.current) setDraftError(null);
      },
      (failure: unknown) => {
        if (stored.current === text) stored.current = null;
        if (open.current) setDraftError(failureLine('Your reply could not be kept', failure).text);
      },
    );
  }

  function type(text: string) {
    setReply(text);
    typed.current = text;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => void saveDraft(), DRAFT_SAVE_MS);
  }

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    editor.current?.focus();
    return () => {
      open.current = false;
      // Closing in any way keeps what was typed, unless it went out as the reply.
      if (!replying.current) void saveDraft();
      else clearTimeout(timer.current);
      const after = focusAfter.current;
      if (after) {
        // The list may draw without the mention only after this; look once more a frame later.
        if (!focusCard(after)) requestAnimationFrame(() => focusCard(after));
      } else if (before?.isConnected) {
        // Back to the card that opened the panel, when it is still in the list.
        before.focus();
      }
    };
  }, []);

  // The question under the chips takes the focus, so a keyboard answers it at once.
  useEffect(() => {
    if (replacing !== null) replaceButton.current?.focus();
  }, [replacing]);

  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (event.key === 'Escape') onClose();
    }
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  async function send() {
    if (sending || decidingNow.current || streamingNow.current) return;
    setError(null);
    setSending(true);
    // Stored before it goes out, so a failure or a crash mid-send still finds the text.
    await saveDraft();
    replying.current = true;
    focusAfter.current = neighbours(mention.id);
    try {
      await onSend(mention, reply);
    } catch (failure) {
      replying.current = false;
      focusAfter.current = null;
      if (open.current) setError(failureLine('Failed to send', failure));
    } finally {
      if (open.current) setSending(false);
    }
  }

  // The list stays unchanged when a decision cannot be stored; saying so here keeps the user from
  // believing it was kept. One decision at a time: a second press while the first is being written
  // does nothing.
  async function decide(which: Decision, action: (id: string) => Promise<void>, lead: string) {
    if (decidingNow.current) return;
    decidingNow.current = true;
    setError(null);
    setDeciding(which);
    focusAfter.current = neighbours(mention.id);
    try {
      await action(mention.id);
    } catch (failure) {
      focusAfter.current = null;
      if (open.current) setError(failureLine(lead, failure));
    } finally {
      decidingNow.current = false;
      if (open.current) setDeciding(null);
    }
  }

  // A chip or Regenerate. Typed text never gives way to a suggestion without the user's word.
  function askFor(asked: DraftTone, from: HTMLElement) {
    if (!draftingEnabled) {
      setOffNote(true);
      return;
    }
    if (streamingNow.current || sending) return;
    const text = typed.current;
    if (text.trim() !== '' && text !== suggestion.current) {
      asker.current = from;
      setReplacing(asked);
      return;
    }
    void suggest(asked);
  }

  function answerReplace(replace: boolean) {
    const asked = replacing;
    setReplacing(null);
    if (asker.current?.isConnected) asker.current.focus();
    if (replace && asked !== null) void suggest(asked);
  }

  async function suggest(asked: DraftTone) {
    streamingNow.current = true;
    setReplacing(null);
    setDraftingError(null);
    setTone(asked);
    setStreaming(true);
    // What the editor held is stored before it gives way, and before the request, so that the
    // suggestion's own write comes after it: a failure puts it back, and a panel closed mid-stream
    // has nothing left to write.
    const before = typed.current;
    await saveDraft();
    try {
      const text = await onDraft(asked, (soFar) => {
        if (open.current) setReply(soFar);
      });
      if (!open.current) return;
      // The action stored the suggestion as the draft; only the user's own changes are written.
      clearTimeout(timer.current);
      timer.current = undefined;
      typed.current = text;
      stored.current = text;
      suggestion.current = text;
      setReply(text);
    } catch (failure) {
      if (!open.current) return;
      setReply(before);
      setDraftingError(draftingFailure(failure));
    } finally {
      streamingNow.current = false;
      if (open.current) setStreaming(false);
    }
  }

  // Off: the muted look, and a click says where to turn it on. On: inert (but focusable) while a
  // suggestion streams or a reply goes out.
  const draftingInert = !draftingEnabled || streaming || sending;
  const due = mention.dueDate !== undefined ? dueText(mention.dueDate) : null;
  return (
    <>
      <div class="detail-backdrop" onClick={onClose} />
      <div
        class="detail-panel"
        role="dialog"
        aria-modal="true"
        aria-label={mention.contextTitle}
        onKeyDown={keepTabInside}
      >
        <div class="detail-header">
          <div class="detail-title">
            <SourceBadge source={mention.source} size={26} radius={8} />
            <span>{mention.contextTitle}</span>
          </div>
          <button type="button" class="detail-close" aria-label="Close" onClick={onClose}>
            <svg width={16} height={16} viewBox="0 0 16 16" aria-hidden="true">
              <g stroke="var(--ink-muted)" stroke-width={2} stroke-linecap="round">
                <line x1={3} y1={3} x2={13} y2={13} />
                <line x1={13} y1={3} x2={3} y2={13} />
              </g>
            </svg>
          </button>
        </div>
        <div class="detail-date">
          {due ? (
            <span class="detail-due-pill">{due?.long}</span>
          ) : (
            <span class="detail-posted">Posted {formatRelativeTime(mention.createdAt)}</span>
          )}
        </div>
        <div class="detail-label" id="detail-message-label">
          Original message
        </div>
        {/* The message scrolls and the reply and buttons stay put; a tab stop lets the keyboard
            scroll it too. */}
        <div
          class="detail-message"
          role="region"
          aria-labelledby="detail-message-label"
          tabIndex={0}
        >
          <div class="detail-message-author">{mention.author}</div>
          <div class="detail-message-text rich-text">
            <RichTextView text={message} />
          </div>
        </div>
        <div class="detail-reply-label">
          <svg width={13} height={13} viewBox="0 0 16 16" aria-hidden="true">
            <g stroke="var(--accent)" stroke-width={2} stroke-linecap="round">
              <line x1={8} y1={1} x2={8} y2={4} />
              <line x1={8} y1={12} x2={8} y2={15} />
              <line x1={1} y1={8} x2={4} y2={8} />
              <line x1={12} y1={8} x2={15} y2={8} />
              <line x1={3} y1={3} x2={5} y2={5} />
              <line x1={11} y1={11} x2={13} y2={13} />
              <line x1={13} y1={3} x2={11} y2={5} />
              <line x1={5} y1={11} x2={3} y2={13} />
            </g>
          </svg>
          <span class="detail-label" id="detail-reply-label">
            Suggested reply
          </span>
        </div>
        <textarea
          ref={editor}
          class="detail-reply"
          aria-labelledby="detail-reply-label"
          value={reply}
          readOnly={streaming}
          aria-busy={streaming ? 'true' : undefined}
          onInput={(event) => type(event.currentTarget.value)}
        />
        {draftError !== null && (
          <div class="detail-draft-error" role="alert">
            {draftError}
          </div>
        )}
        {/* aria-disabled, not disabled, when inert: the focus stays on the chip and the tooltip
            can still be found with Tab. */}
        <div class="detail-tones">
          {DRAFT_TONES.map((chip) => (
            <button
              type="button"
              key={chip}
              class={draftingEnabled ? 'detail-chip' : 'detail-chip chip-disabled'}
              title={draftingEnabled ? TONE_TITLES[chip] : DRAFTING_OFF_TITLE}
              aria-disabled={draftingInert ? 'true' : undefined}
              aria-pressed={draftingEnabled ? (tone === chip ? 'true' : 'false') : undefined}
              onClick={(event) => askFor(chip, event.currentTarget)}
            >
              {chip}
            </button>
          ))}
          <span class="detail-drafting-status" role="status">
            {streaming ? 'Drafting…' : ''}
          </span>
        </div>
        {offNote && !draftingEnabled && (
          <div class="detail-drafting-note">
            <span>Reply drafting is off. Turn it on in Settings, under Reply drafting.</span>
            <button type="button" onClick={onOpenSettings}>
              Open Settings
            </button>
          </div>
        )}
        {replacing !== null && (
          <div class="detail-replace" role="group" aria-labelledby="detail-replace-question">
            <span id="detail-replace-question">Replace what you typed with a suggested reply?</span>
            <button
              type="button"
              class="detail-replace-yes"
              ref={replaceButton}
              onClick={() => answerReplace(true)}
            >
              Replace
            </button>
            <button type="button" onClick={() => answerReplace(false)}>
              Keep mine
            </button>
          </div>
        )}
        {draftingError !== null && (
          <div class="detail-drafting-error" role="alert" title={draftingError.raw}>
            {draftingError.text}
          </div>
        )}
        <div class="detail-spacer" />
        {error !== null && (
          <div class="detail-error" role="alert" title={error.raw}>
            {error.text}
          </div>
        )}
        <div class="detail-buttons">
          <button
            type="button"
            class="detail-send"
            disabled={sending || deciding !== null || streaming}
            onClick={send}
          >
            {sending ? 'Sending…' : 'Send reply'}
          </button>
          <button
            type="button"
            class={draftingEnabled ? 'detail-regenerate' : 'detail-regenerate btn-disabled'}
            title={draftingEnabled ? 'Suggest another reply' : DRAFTING_OFF_TITLE}
            aria-disabled={draftingInert ? 'true' : undefined}
            onClick={(event) => askFor(tone ?? FIRST_TONE, event.currentTarget)}
          >
            Regenerate
          </button>
        </div>
        <div class="detail-actions">
          <DecisionButton
            label="Snooze"
            busyLabel="Snoozing…"
            busy={deciding === 'snooze'}
            inert={deciding !== null}
            onPress={() => decide('snooze', onSnooze, 'Failed to snooze')}
          />
          <DecisionButton
            label="Dismiss"
            busyLabel="Dismissing…"
            busy={deciding === 'dismiss'}
            inert={deciding !== null}
            onPress={() => decide('dismiss', onDismiss, 'Failed to dismiss')}
          />
        </div>
      </div>
    </>
  );
}

// Snooze or Dismiss. While a decision is being written both are inert but keep the focus (a
// disabled button would drop it to the page), and the pressed one says what it is doing.
function DecisionButton(props: {
  label: string;
  busyLabel: string;
  busy: boolean;
  inert: boolean;
  onPress: () => void;
}) {
  return (
    <button
      type="button"
      class="detail-action"
      aria-disabled={props.inert ? 'true' : undefined}
      aria-busy={props.busy ? 'true' : undefined}
      onClick={() => {
        if (!props.inert) props.onPress();
      }}
    >
      {props.busy ? props.busyLabel : props.label}
    </button>
  );
}
