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

  // Each node as Atlassian's ADF reference gives it (developer.atlassian.com/cloud/jira/platform/
  // apis/document/nodes/<node>/ and the adf-builder reference for mediaInline).
  const moon = {
    type: 'media',
    attrs: {
      id: '4478e39c-cf9b-41d1-ba92-68589487cd75',
      type: 'file',
      collection: 'MediaServicesSample',
      alt: 'moon.jpeg',
      width: 225,
      height: 225,
    },
  };
  const unnamed = (id: string) => ({
    type: 'media',
    attrs: { type: 'file', id, collection: 'ae730abd-a389-46a7-90eb-c03e75a45bf6' },
  });
  const hello = [p(t('Hello world'))];
  const cell = (type: string, ...content: unknown[]) => ({ type, attrs: {}, content });
  it.each([
    {
      name: 'expand: its title, then its content',
      adf: doc({ type: 'expand', attrs: { title: 'Hello world' }, content: hello }),
      text: 'Hello world\nHello world',
    },
    {
      name: 'expand without a title: its content only',
      adf: doc({ type: 'expand', attrs: { title: '' }, content: [p(t('Logs'))] }),
      text: 'Logs',
    },
    {
      name: 'mediaSingle: an image, by its name',
      adf: doc(p(t('Before')), {
        type: 'mediaSingle',
        attrs: { layout: 'center' },
        content: [moon],
      }),
      text: 'Before\n[image: moon.jpeg]',
    },
    {
      name: 'mediaSingle with a caption: the image, then the caption',
      adf: doc({
        type: 'mediaSingle',
        attrs: { layout: 'center' },
        content: [unnamed('ABC-123'), { type: 'caption', content: [t('The far side')] }],
      }),
      text: '[image]\nThe far side',
    },
    {
      name: 'mediaGroup: each file on its line, an unnamed one as an attachment',
      adf: doc({
        type: 'mediaGroup',
        content: [
          { ...moon, attrs: { ...moon.attrs, alt: 'report.pdf' } },
          unnamed('6e7c7f2c-dd7a-499c-bceb-6f32bfbf30b5'),
        ],
      }),
      text: '[file: report.pdf]\n[attachment]',
    },
    {
      name: 'mediaInline: in the sentence, as a file or an image',
      adf: doc(
        p(
          t('See '),
          {
            type: 'mediaInline',
            attrs: { id: 'a1', collection: '', type: 'file', alt: 'spec.docx' },
          },
          t(' and '),
          { type: 'mediaInline', attrs: { id: 'a2', collection: '', type: 'image' } },
          t('.'),
        ),
      ),
      text: 'See [file: spec.docx] and [image].',
    },
    {
      name: 'table: a line per row, its cells kept apart, an empty cell in its place',
      adf: doc({
        type: 'table',
        attrs: { isNumberColumnEnabled: false, layout: 'center' },
        content: [
          {
            type: 'tableRow',
            content: [
              cell('tableHeader', p(t('Env'))),
              cell('tableHeader', p(t('State'))),
              cell('tableHeader', p(t('Owner'))),
            ],
          },
          {
            type: 'tableRow',
            content: [
              cell('tableCell', p(t('prod'))),
              cell('tableCell', p()),
              cell('tableCell', p(t('Ada'))),
            ],
          },
        ],
      }),
      text: 'Env | State | Owner\nprod | | Ada',
    },
    {
      name: 'nestedExpand in a cell: its title and content stay in the cell',
      adf: doc({
        type: 'table',
        content: [
          {
            type: 'tableRow',
            content: [
              cell('tableCell', {
                type: 'nestedExpand',
                attrs: { title: 'Details' },
                content: hello,
              }),
              cell('tableCell', p(t('done'))),
            ],
          },
        ],
      }),
      text: 'Details Hello world | done',
    },
  ])('$name', ({ adf, text }) => {
    expect(adfToText(adf)).toBe(text);
  });

  it('stops at a nesting no editor makes, without exhausting the stack', () => {
    let node: unknown = p(t('deep'));
    for (let i = 0; i < 100_000; i += 1) node = { type: 'blockquote', content: [node] };
    expect(adfToText(doc(p(t('top')), node))).toBe('top');
    let table: unknown = p(t('deep'));
    for (let i = 0; i < 100_000; i += 1) {
      table = {
        type: 'table',
        content: [{ type: 'tableRow', content: [cell('tableCell', table)] }],
      };
    }
    expect(adfToText(doc(p(t('top')), table))).toBe('top');
  });
});
