// The Map's grouping: which waiting mentions form thread groups, in what order, and which stand alone.
import { describe, expect, it } from 'vitest';
import type { Mention, MentionStatus } from '../../store';
import { mentionRecord } from '../../test-support/rows';
import { groupMentions } from './groupMentions';

function m(
  id: string,
  createdAt: string,
  threadId?: string,
  status: MentionStatus = 'new',
  source = 'slack',
): Mention {
  return mentionRecord(id, {
    createdAt,
    status,
    source,
    connectorId: source,
    ...(threadId === undefined ? {} : { threadId }),
  });
}

type Expected = { groups: [string, string[]][]; standalone: string[] };

// Every input list is newest first, as the shell holds it.
const cases: [string, Mention[], Expected][] = [
  ['no mentions at all', [], { groups: [], standalone: [] }],
  [
    'only snoozed and done mentions, threaded or not',
    [
      m('snoozed', '2024-05-01T12:00:00.000Z', 't1', 'snoozed'),
      m('done', '2024-05-01T11:00:00.000Z', 't1', 'done'),
      m('done-alone', '2024-05-01T10:00:00.000Z', undefined, 'done'),
    ],
    { groups: [], standalone: [] },
  ],
  [
    'a mention with a suggested reply waiting counts as new, in a thread or alone',
    [
      m('draft-alone', '2024-05-01T12:00:00.000Z', undefined, 'draft_ready'),
      m('t1-new', '2024-05-01T11:00:00.000Z', 't1'),
      m('t1-draft', '2024-05-01T10:00:00.000Z', 't1', 'draft_ready'),
    ],
    { groups: [['t1', ['t1-draft', 't1-new']]], standalone: ['draft-alone'] },
  ],
  [
    'two of one thread: the older is the hub',
    [m('reply', '2024-05-01T10:00:00.000Z', 't1'), m('root', '2024-05-01T09:00:00.000Z', 't1')],
    { groups: [['t1', ['root', 'reply']]], standalone: [] },
  ],
  [
    'groups follow their newest member, most recent activity first',
    [
      m('b3', '2024-05-01T12:00:00.000Z', 'tb'),
      m('a2', '2024-05-01T11:00:00.000Z', 'ta'),
      m('b2', '2024-05-01T10:00:00.000Z', 'tb'),
      m('a1', '2024-05-01T09:00:00.000Z', 'ta'),
      m('b1', '2024-05-01T08:00:00.000Z', 'tb'),
    ],
    {
      groups: [
        ['tb', ['b1', 'b2', 'b3']],
        ['ta', ['a1', 'a2']],
      ],
      standalone: [],
    },
  ],
  [
    'a lone new member of a thread stands alone after the thread-less ones',
    [
      m('lone-t1', '2024-05-01T12:00:00.000Z', 't1'),
      m('plain-new', '2024-05-01T11:00:00.000Z'),
      m('t1-snoozed', '2024-05-01T10:30:00.000Z', 't1', 'snoozed'),
      m('lone-t2', '2024-05-01T10:00:00.000Z', 't2'),
      m('t2-done', '2024-05-01T09:30:00.000Z', 't2', 'done'),
      m('plain-old', '2024-05-01T09:00:00.000Z'),
    ],
    { groups: [], standalone: ['plain-new', 'plain-old', 'lone-t1', 'lone-t2'] },
  ],
  [
    // As text "…00Z" sorts after "…00.500Z"; as instants it is earlier. Equal instants keep the
    // list's order, whatever their spelling.
    'members sort by createdAt as instants, ties in the given order',
    [
      m('tie-first', '2024-05-01T10:00:01.000Z', 't1'),
      m('half', '2024-05-01T10:00:00.500Z', 't1'),
      m('tie-second', '2024-05-01T12:00:01+02:00', 't1'),
      m('whole', '2024-05-01T10:00:00Z', 't1'),
    ],
    { groups: [['t1', ['whole', 'half', 'tie-first', 'tie-second']]], standalone: [] },
  ],
  [
    'Outlook mails of one conversation group like a Slack thread',
    [
      m('mail-2', '2024-05-01T10:00:00Z', 'AAQkADconv', 'new', 'outlook'),
      m('slack', '2024-05-01T09:30:00.000Z', 'slack-thread'),
      m('mail-1', '2024-05-01T09:00:00Z', 'AAQkADconv', 'new', 'outlook'),
    ],
    { groups: [['AAQkADconv', ['mail-1', 'mail-2']]], standalone: ['slack'] },
  ],
];

describe('groupMentions', () => {
  it.each(cases)('%s', (_label, mentions, expected) => {
    const layout = groupMentions(mentions);
    expect({
      groups: layout.groups.map((g) => [g.threadId, g.mentions.map((x) => x.id)]),
      standalone: layout.standalone.map((x) => x.id),
    }).toEqual(expected);
  });
});
