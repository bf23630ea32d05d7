// Plain text from Atlassian Document Format: blocks as lines, inline nodes as what a reader sees.
import { describe, expect, it } from 'vitest';
import { adfToText } from './jiraAdf';

const doc = (...content: unknown[]) => ({ type: 'doc', version: 1, content });
const p = (...content: unknown[]) => ({ type: 'paragraph', content });
const t = (text: string, marks?: unknown[]) => ({
  type: 'text',
  text,
  ...(marks ? { marks } : {}),
});
const list = (type: string, ...items: unknown[][]) => ({
  type,
  content: items.map((content) => ({ type: 'listItem', content })),
});

describe('adfToText', () => {
  it.each([
    { name: 'one paragraph', adf: doc(p(t('Please review'))), text: 'Please review' },
    {
      name: 'marked text runs joined',
      adf: doc(p(t('Ship '), t('before', [{ type: 'strong' }]), t(' Friday'))),
      text: 'Ship before Friday',
    },
    {
      name: 'paragraphs and headings on lines of their own',
      adf: doc(
        { type: 'heading', attrs: { level: 2 }, content: [t('Context')] },
        p(t('One')),
        p(),
        p(t('Two')),
      ),
      text: 'Context\nOne\nTwo',
    },
    {
      name: 'a hard break',
      adf: doc(p(t('first'), { type: 'hardBreak' }, t('second'))),
      text: 'first\nsecond',
    },
    {
      name: 'nested lists in a quote',
      adf: doc(
        { type: 'blockquote', content: [p(t('Steps:'))] },
        list(
          'bulletList',
          [p(t('build'))],
          [p(t('test')), list('orderedList', [p(t('unit'))], [p(t('e2e'))])],
        ),
      ),
      text: 'Steps:\nbuild\ntest\nunit\ne2e',
    },
    {
      name: 'a table',
      adf: doc({
        type: 'table',
        content: [
          {
            type: 'tableRow',
            content: [
              { type: 'tableHeader', content: [p(t('Env'))] },
              { type: 'tableCell', content: [p(t('prod'))] },
            ],
          },
        ],
      }),
      text: 'Env\nprod',
    },
    {
      name: 'mentions, emoji, status, links and dates',
      adf: doc(
        p(
          { type: 'mention', attrs: { id: '5b10a2844c20165700ede21g', text: '@Ada Lovelace' } },
          t(' '),
          { type: 'emoji', attrs: { shortName: ':tada:', text: '🎉' } },
          t(' '),
          { type: 'emoji', attrs: { shortName: ':custom:' } },
          t(' '),
          { type: 'status', attrs: { text: 'BLOCKED', color: 'red' } },
          t(' see '),
          { type: 'inlineCard', attrs: { url: 'https://example.com/spec' } },
          t(' by '),
          { type: 'date', attrs: { timestamp: '1714521600000' } },
          t('.'),
        ),
      ),
      // Each stands in the sentence as what it shows; none ends the line.
      text: '@Ada Lovelace 🎉 :custom: BLOCKED see https://example.com/spec by 2024-05-01.',
    },
    {
      name: 'a mention whose text lacks its "@", and one without text',
      adf: doc(
        p(
          t('cc '),
          { type: 'mention', attrs: { id: '1', text: 'Ada' } },
          t(' and '),
          { type: 'mention', attrs: { id: '2' } },
          t('.'),
        ),
      ),
      text: 'cc @Ada and .',
    },
    {
      name: 'a date whose timestamp is no time, and leaf nodes of other kinds',
      adf: doc(
        p(
          t('due '),
          { type: 'date', attrs: { timestamp: 'soon' } },
          t(' ok '),
          { type: 'inlineExtension', attrs: { extensionKey: 'x', extensionType: 'y' } },
          t('done'),
        ),
      ),
      text: 'due  ok done',
    },
    {
      name: 'a code block keeps its lines',
      adf: doc({ type: 'codeBlock', attrs: { language: 'sh' }, content: [t('make\nmake test')] }),
      text: 'make\nmake test',
    },
    { name: 'an empty document', adf: doc(), text: '' },
    { name: 'only blank paragraphs', adf: doc(p(), p(t('   '))), text: '' },
    { name: 'null (no description)', adf: null, text: '' },
    { name: 'a plain text (not ADF)', adf: 'legacy wiki text', text: '' },
    {
      name: 'nodes that are not records, content that is not a list',
      adf: doc(42, null, p(t('kept')), { type: 'paragraph', content: 'x' }, { type: 'text' }),
      text: 'kept',
    },
    {
      name: 'unknown block nodes by their content',
      adf: doc({ type: 'panel', attrs: { panelType: 'info' }, content: [p(t('Heads up'))] }),
      text: 'Heads up',
    },
  ])('$name', ({ adf, text }) => {
    expect(adfToText(adf)).toBe(text);
  });

  it('stops at a nesting no editor makes, without exhausting the stack', () => {
    let node: unknown = p(t('deep'));
    for (let i = 0; i < 100_000; i += 1) node = { type: 'blockquote', content: [node] };
    expect(adfToText(doc(p(t('top')), node))).toBe('top');
  });
});
