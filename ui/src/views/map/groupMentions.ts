// How the Map arranges the mentions that wait for the user: groups of two or more that share a thread, and everything else standing alone.
import { compareInstants } from '../../connectors/time';
import type { Mention } from '../../store';
import { isWaiting } from '../triage/sections';

export interface ThreadGroupData {
  threadId: string;
  // Oldest first: the first one is the hub the others hang from.
  mentions: Mention[];
}

export interface MapLayout {
  groups: ThreadGroupData[];
  standalone: Mention[];
}

// As instants: a row stored before times had one form may lack its milliseconds.
function byCreatedAt(a: Mention, b: Mention): number {
  return compareInstants(a.createdAt, b.createdAt);
}

// Expects the shell's list, newest first. Only threadId counts, whatever the source: an Outlook
// conversation groups exactly like a Slack thread.
export function groupMentions(mentions: readonly Mention[]): MapLayout {
  const threads = new Map<string, Mention[]>();
  const standalone: Mention[] = [];
  for (const mention of mentions) {
    // New ones and those with a suggested reply waiting, as the Triage list has them.
    if (!isWaiting(mention)) continue;
    if (mention.threadId === undefined) {
      standalone.push(mention);
      continue;
    }
    const members = threads.get(mention.threadId);
    if (members) members.push(mention);
    else threads.set(mention.threadId, [mention]);
  }
  // A Map iterates in insertion order, so groups come in order of their newest member: latest activity first.
  const groups: ThreadGroupData[] = [];
  for (const [threadId, members] of threads) {
    if (members.length === 1) standalone.push(members[0]!);
    else groups.push({ threadId, mentions: [...members].sort(byCreatedAt) });
  }
  return { groups, standalone };
}

export function isEmptyLayout(layout: MapLayout): boolean {
  return layout.groups.length === 0 && layout.standalone.length === 0;
}
