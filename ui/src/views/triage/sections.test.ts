// Which mentions the Triage list holds and counts, by status.
import { describe, expect, it } from 'vitest';
import type { MentionStatus } from '../../store';
import { mentionRecord } from '../../test-support/rows';
import { triageList } from './sections';

describe('triageList', () => {
  it.each<[MentionStatus, boolean]>([
    ['new', true],
    ['draft_ready', true],
    ['snoozed', false],
    ['done', false],
  ])('a %s mention is listed and counted: %s', (status, listed) => {
    const list = triageList([mentionRecord('m', { status, urgencyBucket: 'today' })]);
    expect(list.newCount).toBe(listed ? 1 : 0);
    expect(list.sections.flatMap((section) => section.items.map((m) => m.id))).toEqual(
      listed ? ['m'] : [],
    );
  });
});
