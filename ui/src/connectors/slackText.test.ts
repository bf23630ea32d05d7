// Slack's message text read into a document and plain text: every form of Slack's formatting
// reference, real captured texts, entities, marks inside words and code, and labelled storage.
import { describe, expect, it } from 'vitest';
import type { Block, Inline } from './richText';
import {
  labelSlackText,
  readSlackText,
  type SlackNames,
  slackPlainText,
  slackUserMentions,
} from './slackText';

const names: SlackNames = {
  users: new Map([
    ['U024BE7LH', 'Dana Reyes'],
    ['U0ME', 'you'],
  ]),
  channels: new Map([['C024BE7LR', 'general']]),
};

const text = (value: string): Inline => ({ type: 'text', text: value });
const para = (...children: Inline[]): Block => ({ type: 'paragraph', children });

// The examples of "Formatting message text" (docs.slack.dev/messaging/formatting-message-text,
// formerly api.slack.com/reference/surfaces/formatting), each with the plain text a card shows.
describe("Slack's formatting reference, read plain", () => {
  it.each([
    ['bold', 'Making a *bold statement.*', 'Making a bold statement.'],
    ['italic', 'Emphasis with _italic text._', 'Emphasis with italic text.'],
    ['strike', "Let's ~strike out~ post this message.", "Let's strike out post this message."],
    ['line break', "Do, or do not.\nThere's no try.", "Do, or do not.\nThere's no try."],
    ['inline code', 'Use the `chat.postMessage` method.', 'Use the chat.postMessage method.'],
    [
      'code block',
      '```\n{\n  "text": "Slack test message."\n}\n```',
      '{\n  "text": "Slack test message."\n}',
    ],
    [
      'quote',
      'This is unquoted text\n>This is quoted text\n>This is still quoted text\nThis is unquoted text again',
      'This is unquoted text\nThis is quoted text\nThis is still quoted text\nThis is unquoted text again',
    ],
    [
      'list',
      '- Detective Chimp\n- Bouncing Boy\n- Aqualad',
      '• Detective Chimp\n• Bouncing Boy\n• Aqualad',
    ],
    [
      'link with a label',
      '<http://www.example.com|This message *is* a link>',
      'This message is a link',
    ],
    ['link without one', '<http://www.example.com>', 'http://www.example.com'],
    ['mail link', '<mailto:bob@example.com|Email Bob Roberts>', 'Email Bob Roberts'],
    ['mail link without a label', '<mailto:bob@example.com>', 'bob@example.com'],
    ['channel', 'Why not join <#C024BE7LR>?', 'Why not join #general?'],
    [
      'user',
      'Hey <@U024BE7LH>, thanks for submitting your report.',
      'Hey @Dana Reyes, thanks for submitting your report.',
    ],
    ['the user', 'Over to <@U0ME>', 'Over to @you'],
    ['user group', 'Paging <!subteam^SAZ94GDB8>', 'Paging @group'],
    ['here', '<!here> standup', '@here standup'],
    ['channel-wide', '<!channel> deploy', '@channel deploy'],
    ['everyone', '<!everyone> lunch', '@everyone lunch'],
    [
      'date',
      '<!date^1392734382^Posted {date_num} {time_secs}|Posted 2014-02-18 6:39:42 AM PST>',
      'Posted 2014-02-18 6:39:42 AM PST',
    ],
    ['escaped characters', '&lt;b&gt; &amp; co', '<b> & co'],
    ['emoji', 'Ship it :tada: :+1::skin-tone-2: :heart:', 'Ship it 🎉 👍🏻 ❤️'],
  ])('%s', (_, raw, plain) => {
    expect(slackPlainText(raw, names)).toBe(plain);
  });
});

describe('forms the reference allows in other shapes', () => {
  it.each([
    ['labelled user the names do not know', '<@U0G9QF9C6|bob>', '@bob'],
    ['labelled user the names know by another name', '<@U024BE7LH|dana>', '@Dana Reyes'],
    ['unknown user without a label', '<@U0G9QF9C6>', '@U0G9QF9C6'],
    ['labelled channel', '<#C0G9QF9GW|random>', '#random'],
    ['channel no one named', '<#C0G9QF9GW>', '#channel'],
    ['user group with its handle', '<!subteam^SAZ94GDB8|@team>', '@team'],
    ['date with no fallback', '<!date^1392734382^{date_num}>', '2014-02-18'],
    ['a workspace emoji stays', ':partyparrot: and :tada:', ':partyparrot: and 🎉'],
    ['entities decoded once', '&amp;lt; is how &amp;amp; looks', '&lt; is how &amp; looks'],
    ['comparison', '3 &lt; 5 &amp;&amp; 5 &gt; 3', '3 < 5 && 5 > 3'],
    ['no form of Slack stays as written', '<b>bold</b> <script>', '<b>bold</b> <script>'],
  ])('%s', (_, raw, plain) => {
    expect(slackPlainText(raw, names)).toBe(plain);
  });
});

describe('marks only where Slack applies them', () => {
  it.each([
    ['inside a name', 'snake_case_name', 'snake_case_name'],
    ['between digits', '2*3*4', '2*3*4'],
    ['with a space inside', '* not bold *', '* not bold *'],
    ['inside inline code', 'run `a *b* _c_ :tada:` now', 'run a *b* _c_ :tada: now'],
    ['inside a code block', '```*x* &amp; _y_```', '*x* & _y_'],
    ['unclosed', '*open only', '*open only'],
    ['across lines', '*one\ntwo*', '*one\ntwo*'],
  ])('%s', (_, raw, plain) => {
    expect(slackPlainText(raw)).toBe(plain);
  });

  it('reads nested marks and marks around a mention', () => {
    expect(readSlackText('*_both_* and ~*<@U024BE7LH>*~', names)).toEqual([
      para(
        { type: 'bold', children: [{ type: 'italic', children: [text('both')] }] },
        text(' and '),
        { type: 'strike', children: [{ type: 'bold', children: [text('@Dana Reyes')] }] },
      ),
    ]);
  });
});

describe('the document', () => {
  it('holds quotes (> and the escaped &gt; Slack sends), lists, code and links', () => {
    expect(
      readSlackText(
        '&gt; quoted *here*\n• one\n• _two_\n```\nlet a = 1;\n```\nsee <https://x.test/?a=1&amp;b=2|the docs>',
      ),
    ).toEqual([
      {
        type: 'quote',
        children: [para(text('quoted '), { type: 'bold', children: [text('here')] })],
      },
      { type: 'list', items: [[text('one')], [{ type: 'italic', children: [text('two')] }]] },
      { type: 'pre', text: 'let a = 1;' },
      para(text('see '), {
        type: 'link',
        url: 'https://x.test/?a=1&b=2',
        children: [text('the docs')],
      }),
    ]);
  });

  it('quotes the rest of a message after >>>', () => {
    expect(slackPlainText('before\n>>> all\nof this')).toBe('before\nall\nof this');
    expect(readSlackText('>>> all\nof this')[0]?.type).toBe('quote');
  });
});

// Texts as Slack sent them, captured by others.
describe('captured texts', () => {
  it('the attribution line of a workflow post (n8n, Slack node tests: message search fixture)', () => {
    const raw =
      'test message\n_Automated with this <http://localhost:5678/workflow/qJdEfiBgYLdfYOTs?utm_source=n8n-internal&amp;utm_medium=powered_by&amp;utm_campaign=n8n-nodes-base.slack_be25|n8n workflow>_';
    expect(readSlackText(raw)).toEqual([
      para(
        text('test message'),
        { type: 'break' },
        {
          type: 'italic',
          children: [
            text('Automated with this '),
            {
              type: 'link',
              url: 'http://localhost:5678/workflow/qJdEfiBgYLdfYOTs?utm_source=n8n-internal&utm_medium=powered_by&utm_campaign=n8n-nodes-base.slack_be25',
              children: [text('n8n workflow')],
            },
          ],
        },
      ),
    ]);
    expect(slackPlainText(raw)).toBe('test message\nAutomated with this n8n workflow');
  });
});

describe('stored text', () => {
  it('labels the people and channels the names know, and only those', () => {
    const raw = 'Hey <@U024BE7LH> and <@U0OTHER|sam>, in <#C024BE7LR> & <#C0NONE>';
    const stored = labelSlackText(raw, {
      users: new Map([['U024BE7LH', 'Dana <Ops> & co']]),
      channels: names.channels,
    });
    expect(stored).toBe(
      'Hey <@U024BE7LH|Dana &lt;Ops&gt; &amp; co> and <@U0OTHER|sam>, in <#C024BE7LR|general> & <#C0NONE>',
    );
    // Read again without any names, as the panel does.
    expect(slackPlainText(stored)).toBe('Hey @Dana <Ops> & co and @sam, in #general & #channel');
  });

  it('reads a row stored before, with names already written in, as it was', () => {
    expect(slackPlainText('Can you check the notes, @Dana? 5 &gt; 3')).toBe(
      'Can you check the notes, @Dana? 5 > 3',
    );
  });

  it('finds the people mentioned, with a label or without', () => {
    expect(slackUserMentions('<@U1> <@U2|b> <@x> <#C1>')).toEqual([
      { id: 'U1', labelled: false },
      { id: 'U2', labelled: true },
    ]);
  });
});
