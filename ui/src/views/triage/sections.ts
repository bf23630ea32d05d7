// What the Triage list shows: the bucket sections with their captions and colours, and the greeting.
import type { Mention, UrgencyBucket } from '../../store';

export interface BucketSection {
  bucket: UrgencyBucket;
  caption: string;
  dot: string;
}

// Table order is display order: the most pressing bucket comes first.
export const bucketSections: readonly BucketSection[] = [
  { bucket: 'overdue', caption: 'Overdue', dot: 'var(--overdue)' },
  { bucket: 'today', caption: 'Today', dot: 'var(--today)' },
  { bucket: 'week', caption: 'This week', dot: 'var(--week)' },
  { bucket: 'someday', caption: 'Someday', dot: 'var(--someday)' },
];

export const bucketColors: Readonly<Record<UrgencyBucket, { background: string; text: string }>> = {
  overdue: { background: 'var(--overdue-bg)', text: 'var(--overdue)' },
  today: { background: 'var(--today-bg)', text: 'var(--today)' },
  week: { background: 'var(--week-bg)', text: 'var(--week)' },
  someday: { background: 'var(--someday-bg)', text: 'var(--someday)' },
};

export interface TriageSection extends BucketSection {
  items: Mention[];
}

export interface TriageList {
  newCount: number;
  sections: TriageSection[];
}

// A mention with a suggested reply waiting still needs the user to send it; snoozed and done ones
// stay out of both list and count.
export function isWaiting(mention: Mention): boolean {
  return mention.status === 'new' || mention.status === 'draft_ready';
}

export function triageList(mentions: readonly Mention[]): TriageList {
  const fresh = mentions.filter(isWaiting);
  const sections = bucketSections
    .map((section) => ({
      ...section,
      items: fresh.filter((mention) => mention.urgencyBucket === section.bucket),
    }))
    .filter((section) => section.items.length > 0);
  return { newCount: fresh.length, sections };
}

export function greetingForHour(hour: number): string {
  if (hour < 12) return 'Good morning';
  if (hour < 18) return 'Good afternoon';
  return 'Good evening';
}
