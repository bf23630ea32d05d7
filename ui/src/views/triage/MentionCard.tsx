// One mention in the Triage list: badge, title and author, snippet, a marker when a suggested reply
// waits, and its due pill or age.
import type { Mention } from '../../store';
import { formatRelativeTime, SourceBadge } from '../shared';
import { dueText } from './dueText';
import { bucketColors } from './sections';
import '../../styles/detail-drafting.css';

interface MentionCardProps {
  mention: Mention;
  onSelect: (id: string) => void;
}

// The card is named by what it shows (title, author, snippet, due date or age), so what a person
// sees is what a screen reader says and a voice command can name.
export function MentionCard({ mention, onSelect }: MentionCardProps) {
  const colors = bucketColors[mention.urgencyBucket];
  const due = mention.dueDate !== undefined ? dueText(mention.dueDate) : null;
  return (
    <div
      class="mention-card"
      role="button"
      tabIndex={0}
      data-mention-id={mention.id}
      onClick={() => onSelect(mention.id)}
      onKeyDown={(event) => {
        // A button-like card opens on Enter and Space, as a real button would.
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          onSelect(mention.id);
        }
      }}
    >
      <SourceBadge source={mention.source} size={30} radius={9} />
      <div class="mention-card-body">
        <div class="mention-card-title-row">
          <span class="mention-card-title">{mention.contextTitle}</span>
          <span class="mention-card-author" title={mention.author}>
            · {mention.author}
          </span>
        </div>
        <div class="mention-card-snippet">{mention.snippet}</div>
      </div>
      {mention.status === 'draft_ready' && <span class="mention-draft-pill">Draft ready</span>}
      {due ? (
        <span
          class="due-pill"
          title={due.long}
          style={{ background: colors.background, color: colors.text }}
        >
          {due.short}
        </span>
      ) : (
        <span class="mention-card-age">{formatRelativeTime(mention.createdAt)}</span>
      )}
    </div>
  );
}
