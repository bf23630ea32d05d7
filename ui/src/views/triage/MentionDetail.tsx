// The mention detail panel over the right of the window: the message, an editable reply and the
// three decisions (send, snooze, dismiss), with the failure of any of them shown above the buttons.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { Mention } from '../../store';
import { formatRelativeTime, SourceBadge } from '../shared';
import { errorMessage } from '../shell/errorMessage';

export interface MentionDetailProps {
  mention: Mention;
  onClose: () => void;
  // Rejects with the reason when the reply could not be sent.
  onSend: (mention: Mention, text: string) => Promise<void>;
  onSnooze: (id: string) => Promise<void>;
  onDismiss: (id: string) => Promise<void>;
}

const drafting = 'Needs the AI drafting backend — not built yet';
const tones = ['Brief', 'Friendly', 'Formal'];

// A new mention id starts a fresh panel, so the reply is seeded from its own draft every time.
export function MentionDetail(props: MentionDetailProps) {
  return <MentionPanel key={props.mention.id} {...props} />;
}

// Tab wraps inside the panel, so the keyboard never wanders onto the cards under the backdrop.
function keepTabInside(event: KeyboardEvent) {
  if (event.key !== 'Tab') return;
  const panel = event.currentTarget as HTMLElement;
  const stops = [...panel.querySelectorAll<HTMLElement>('button:not(:disabled), textarea')];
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

function MentionPanel({ mention, onClose, onSend, onSnooze, onDismiss }: MentionDetailProps) {
  const [reply, setReply] = useState(mention.draftReply ?? '');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  // A decision that succeeds closes the panel; its late state changes must not land after that.
  const open = useRef(true);

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    editor.current?.focus();
    return () => {
      open.current = false;
      // Back to the card that opened the panel, when it is still in the list.
      if (before?.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (event.key === 'Escape') onClose();
    }
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);

  async function send() {
    if (sending) return;
    setError(null);
    setSending(true);
    try {
      await onSend(mention, reply);
    } catch (failure) {
      if (open.current) setError(errorMessage(failure, 'Failed to send'));
    } finally {
      if (open.current) setSending(false);
    }
  }

  // The list stays unchanged when a decision cannot be stored; saying so here keeps the user from
  // believing it was kept.
  async function decide(action: (id: string) => Promise<void>, fallback: string) {
    setError(null);
    try {
      await action(mention.id);
    } catch (failure) {
      if (open.current) setError(errorMessage(failure, fallback));
    }
  }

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
          {mention.dueDate !== undefined ? (
            <span class="detail-due-pill">Due {mention.dueDate}</span>
          ) : (
            <span class="detail-posted">Posted {formatRelativeTime(mention.createdAt)}</span>
          )}
        </div>
        <div class="detail-label">Original message</div>
        <div class="detail-message">
          <div class="detail-message-author">{mention.author}</div>
          <div class="detail-message-text">{mention.fullContext}</div>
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
          onInput={(event) => setReply(event.currentTarget.value)}
        />
        {/* Inert until a drafting service exists; aria-disabled keeps them reachable with Tab so
            the tooltip can still be found. */}
        <div class="detail-tones">
          {tones.map((tone) => (
            <button
              type="button"
              key={tone}
              class="detail-chip chip-disabled"
              title={drafting}
              aria-disabled="true"
            >
              {tone}
            </button>
          ))}
        </div>
        <div class="detail-spacer" />
        {error !== null && (
          <div class="detail-error" role="alert">
            {error}
          </div>
        )}
        <div class="detail-buttons">
          <button type="button" class="detail-send" disabled={sending} onClick={send}>
            {sending ? 'Sending…' : 'Send reply'}
          </button>
          <button
            type="button"
            class="detail-regenerate btn-disabled"
            title={drafting}
            aria-disabled="true"
          >
            Regenerate
          </button>
        </div>
        <div class="detail-actions">
          <button
            type="button"
            class="detail-action"
            onClick={() => decide(onSnooze, 'Failed to snooze')}
          >
            Snooze
          </button>
          <button
            type="button"
            class="detail-action"
            onClick={() => decide(onDismiss, 'Failed to dismiss')}
          >
            Dismiss
          </button>
        </div>
      </div>
    </>
  );
}
