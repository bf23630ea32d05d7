// A Slack message's words from its text, blocks and attachments, over Slack's published examples.
import { describe, expect, it } from 'vitest';
import { slackMessageText } from './slackAttachments';

// docs.slack.dev, "Reference: Secondary message attachments" (messaging/attachments): the
// reference's example attachment, as published.
const referenceAttachment = {
  fallback: 'Required plain-text summary of the attachment.',
  color: '#2eb886',
  pretext: 'Optional text that appears above the attachment block',
  author_name: 'Bobby Tables',
  author_link: 'http://flickr.com/bobby/',
  author_icon: 'http://flickr.com/icons/bobby.jpg',
  title: 'Slack API Documentation',
  title_link: 'https://api.slack.com/',
  text: 'Optional text that appears within the attachment',
  fields: [{ title: 'Priority', value: 'High', short: false }],
  image_url: 'http://my-website.com/path/to/image.jpg',
  thumb_url: 'http://example.com/path/to/thumb.png',
  footer: 'Slack API',
  footer_icon: 'https://platform.slack-edge.com/img/default_application_icon.png',
  ts: 123456789,
};

// docs.slack.dev, "Rich text list element": the reference's example block, as published.
const referenceList = {
  type: 'rich_text',
  block_id: 'block1',
  elements: [
    {
      type: 'rich_text_section',
      elements: [{ type: 'text', text: 'My favorite Slack features (in no particular order):' }],
    },
    {
      type: 'rich_text_list',
      elements: [
        { type: 'rich_text_section', elements: [{ type: 'text', text: 'Huddles' }] },
        { type: 'rich_text_section', elements: [{ type: 'text', text: 'Canvas' }] },
        {
          type: 'rich_text_section',
          elements: [{ type: 'text', text: 'Developing with Block Kit' }],
        },
      ],
      style: 'bullet',
      indent: 0,
      border: 1,
    },
  ],
};

// docs.slack.dev, "Section block": the reference's example with fields, as published.
const referenceSection = {
  type: 'section',
  text: { text: 'A message *with some bold text* and _some italicized text_.', type: 'mrkdwn' },
  fields: [
    { type: 'mrkdwn', text: 'High' },
    { type: 'plain_text', emoji: true, text: 'String' },
  ],
};

// docs.slack.dev, "Rich text quote element", and the user, channel, emoji and link elements'
// reference pages, one element of each as published, in one section.
const referenceQuoteAndElements = {
  type: 'rich_text',
  block_id: 'Vrzsu',
  elements: [
    {
      type: 'rich_text_quote',
      elements: [{ type: 'text', text: 'What we need is good examples in our documentation.' }],
    },
    {
      type: 'rich_text_section',
      elements: [
        { type: 'text', text: 'Yes - I completely agree, Luke! ' },
        { type: 'user', user_id: 'U123ABC456' },
        { type: 'text', text: ' see ' },
        { type: 'channel', channel_id: 'C123ABC456' },
        { type: 'text', text: ' ' },
        { type: 'emoji', name: 'basketball' },
        { type: 'text', text: ' ' },
        { type: 'link', url: 'https://api.slack.com', text: 'Slack API' },
        { type: 'text', text: ' & <more>', style: { bold: true } },
      ],
    },
  ],
};

describe('slackMessageText', () => {
  it.each([
    {
      name: 'an attachment-only bot post: pretext, linked title, text and fields, no fallback',
      message: { type: 'message', text: '', attachments: [referenceAttachment] },
      text:
        'Optional text that appears above the attachment block\n' +
        '<https://api.slack.com/|Slack API Documentation>\n' +
        'Optional text that appears within the attachment\n' +
        'Priority: High',
    },
    {
      name: 'an attachment with nothing to show but its fallback',
      message: {
        text: '',
        attachments: [{ fallback: referenceAttachment.fallback, color: referenceAttachment.color }],
      },
      text: 'Required plain-text summary of the attachment.',
    },
    {
      name: 'a blocks-only post: a list flattened to lines',
      message: { text: '', blocks: [referenceList] },
      text:
        'My favorite Slack features (in no particular order):\n' +
        '• Huddles\n• Canvas\n• Developing with Block Kit',
    },
    {
      name: 'a section with its fields; plain_text escaped into mrkdwn',
      message: {
        blocks: [
          {
            ...referenceSection,
            fields: [...referenceSection.fields, { type: 'plain_text', text: 'a<b' }],
          },
        ],
      },
      text: 'A message *with some bold text* and _some italicized text_.\nHigh\nString\na&lt;b',
    },
    {
      name: 'a quote, mentions, emoji, a link and a styled, escaped text',
      message: { text: '', blocks: [referenceQuoteAndElements] },
      text:
        '> What we need is good examples in our documentation.\n' +
        'Yes - I completely agree, Luke! <@U123ABC456> see <#C123ABC456> :basketball: ' +
        '<https://api.slack.com|Slack API> *&amp; &lt;more&gt;*',
    },
    {
      name: 'a text that is only the fallback of its blocks gives way to them',
      message: { text: 'Favorite features: Huddles, Canvas', blocks: [referenceList] },
      text:
        'My favorite Slack features (in no particular order):\n' +
        '• Huddles\n• Canvas\n• Developing with Block Kit',
    },
    {
      name: 'a text its blocks repeat stays as it is, spacing and all',
      message: {
        text: 'Hello there, *I am a bold rich text block!* ',
        blocks: [
          {
            type: 'rich_text',
            elements: [
              {
                type: 'rich_text_section',
                elements: [
                  { type: 'text', text: 'Hello there, ' },
                  { type: 'text', text: 'I am a bold rich text block!', style: { bold: true } },
                ],
              },
            ],
          },
        ],
      },
      text: 'Hello there, *I am a bold rich text block!* ',
    },
    {
      name: 'a text with an attachment: both, the attachment below',
      message: { text: 'Build finished <@U05QJ8M2TRA>', attachments: [referenceAttachment] },
      text:
        'Build finished <@U05QJ8M2TRA>\n' +
        'Optional text that appears above the attachment block\n' +
        '<https://api.slack.com/|Slack API Documentation>\n' +
        'Optional text that appears within the attachment\n' +
        'Priority: High',
    },
    {
      name: "a forwarded message: the original's blocks inside the attachment",
      message: {
        text: '',
        attachments: [
          {
            is_share: true,
            fallback: '[x] Huddles',
            message_blocks: [{ message: { blocks: [referenceList] } }],
          },
        ],
      },
      text:
        'My favorite Slack features (in no particular order):\n' +
        '• Huddles\n• Canvas\n• Developing with Block Kit',
    },
    {
      name: 'ordered and nested lists',
      message: {
        blocks: [
          {
            type: 'rich_text',
            elements: [
              { ...referenceList.elements[1], style: 'ordered' },
              {
                ...referenceList.elements[1],
                indent: 1,
                elements: [referenceList.elements[1]?.elements?.[0]],
              },
            ],
          },
        ],
      },
      text: '1. Huddles\n2. Canvas\n3. Developing with Block Kit\n    ◦ Huddles',
    },
  ])('$name', ({ message, text }) => {
    expect(slackMessageText(message)).toBe(text);
  });

  it.each([
    { name: 'no text at all', message: { ts: '1.2' } },
    { name: 'an empty text and nothing else', message: { text: '' } },
    {
      name: 'only an image block and a divider',
      message: { text: ' ', blocks: [{ type: 'image' }, { type: 'divider' }] },
    },
    { name: 'not a message', message: 'text' },
  ])('has no words: $name', ({ message }) => {
    expect(slackMessageText(message)).toBeUndefined();
  });

  it('stops at nesting too deep to be a real message', () => {
    let item: unknown = { type: 'rich_text_section', elements: [{ type: 'text', text: 'deep' }] };
    for (let i = 0; i < 10_000; i += 1) item = { type: 'rich_text_list', elements: [item] };
    expect(() =>
      slackMessageText({ text: 'top', blocks: [{ type: 'rich_text', elements: [item] }] }),
    ).not.toThrow();
  });
});
