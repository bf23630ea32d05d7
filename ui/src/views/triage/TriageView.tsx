// The Triage view: a greeting, how many things wait, and the waiting mentions grouped by urgency
// bucket.
import { useEffect, useRef } from 'preact/hooks';
import type { Mention } from '../../store';
import { shownName } from '../shell/UserLabel';
import { useCardBudget, withinBudget } from './cardBudget';
import { useKeyboardFocus } from './keyboardFocus';
import { MentionCard } from './MentionCard';
import { greetingForHour, triageList } from './sections';

export interface TriageViewProps {
  mentions: readonly Mention[];
  userName: string | null;
  // False when no source is connected: an empty list then points the way to Settings.
  connected: boolean;
  onSelect: (id: string) => void;
  onOpenSettings: () => void;
}

// Keys typed into a field, or inside an open dialog, belong there and never move the list.
function ownsKeys(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target.closest('input, textarea, select, [aria-modal="true"]')) return true;
  return false;
}

export function TriageView({
  mentions,
  userName,
  connected,
  onSelect,
  onOpenSettings,
}: TriageViewProps) {
  const { newCount, sections } = triageList(mentions);
  const name = shownName(userName);
  const shown = withinBudget(sections, useCardBudget(newCount));
  const greeting = greetingForHour(new Date().getHours());
  const root = useRef<HTMLDivElement>(null);
  useKeyboardFocus();

  // j and k move the focus card by card across sections, as inbox users expect; from outside
  // the list, j starts at the first card and k at the last.
  useEffect(() => {
    function onKey(event: KeyboardEvent) {
      if (event.key !== 'j' && event.key !== 'k') return;
      if (event.ctrlKey || event.metaKey || event.altKey || event.defaultPrevented) return;
      if (ownsKeys(event.target)) return;
      const cards = [...(root.current?.querySelectorAll<HTMLElement>('.mention-card') ?? [])];
      if (cards.length === 0) return;
      const at = cards.indexOf(document.activeElement as HTMLElement);
      const next =
        at < 0
          ? event.key === 'j'
            ? 0
            : cards.length - 1
          : Math.min(cards.length - 1, Math.max(0, at + (event.key === 'j' ? 1 : -1)));
      event.preventDefault();
      cards[next]?.focus();
    }
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div class="triage-view" ref={root}>
      <h1 class="triage-heading">{name ? `${greeting}, ${name}` : greeting}</h1>
      <p class="triage-count">{newCount} things are waiting for you.</p>
      {sections.length === 0 &&
        (connected ? (
          <p class="triage-empty">Nothing needs you right now.</p>
        ) : (
          <div class="triage-empty-setup">
            <p class="triage-empty">Connect a source to see what needs you here.</p>
            <button type="button" class="triage-open-settings" onClick={onOpenSettings}>
              Open Settings
            </button>
          </div>
        ))}
      {sections.map((section, i) => (
        <section class="triage-section" key={section.bucket} aria-label={section.caption}>
          <h2 class="triage-section-header">
            <span class="triage-section-dot" style={{ background: section.dot }} />
            <span class="triage-section-caption">{section.caption}</span>
            <span class="triage-section-count">{section.items.length}</span>
          </h2>
          <div class="triage-cards">
            {shown[i]?.items.map((mention) => (
              <MentionCard key={mention.id} mention={mention} onSelect={onSelect} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}
