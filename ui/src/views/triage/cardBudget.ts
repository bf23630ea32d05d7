// How many cards a long Triage list draws now: a screenful at once, the rest in chunks after paint.
import { useEffect, useState } from 'preact/hooks';
import { afterNextPaint } from '../shared';

// More than a tall window shows, so the first frame looks complete.
export const FIRST_CARDS = 40;
// One chunk builds in a few tens of milliseconds, so a click or key between chunks is not held up.
export const CHUNK_CARDS = 150;

// Drawing 2,000 cards in one go kept the main thread for over a second before anything showed
// (bench/triage.bench.mjs). The budget starts small on every mount and grows by a chunk after each
// paint until the whole list is in the document.
export function useCardBudget(total: number): number {
  const [budget, setBudget] = useState(FIRST_CARDS);
  useEffect(() => {
    if (budget >= total) return;
    // Effects run right after a paint; waiting one more frame keeps a chunk from landing between
    // the click and the first frame that shows the list.
    return afterNextPaint(() => setBudget((b) => b + CHUNK_CARDS));
  }, [budget, total]);
  return budget;
}

// Each section keeps its place and count; cards are handed out in display order up to the budget.
export function withinBudget<T extends { items: readonly unknown[] }>(
  sections: readonly T[],
  budget: number,
): T[] {
  let left = budget;
  return sections.map((section) => {
    const items = section.items.slice(0, Math.max(0, left));
    left -= items.length;
    return { ...section, items };
  });
}
