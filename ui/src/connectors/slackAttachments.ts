// A Slack message's words in Slack's own markup (mrkdwn): its text, and what its blocks and
// attachments say beyond it, for posts whose words live there (bots, webhooks, apps, forwards).
import { isRecord, recordAt, textAt } from './json';

// Blocks nest (lists in lists, blocks inside forwarded messages inside attachments); a message
// from the page's side of the wire is hostile, so nesting past this is not read.
const MAX_DEPTH = 8;

// Raw text going into mrkdwn: Slack's three escapes, as Slack itself sends message text.
function escaped(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function filled(parts: readonly (string | undefined)[]): string[] {
  return parts.filter((part): part is string => part !== undefined && part.trim() !== '');
}

// A composition text object: mrkdwn arrives escaped and marked up; plain_text is what the app
// typed.
function textObject(value: unknown): string | undefined {
  const text = textAt(value, 'text');
  if (text === undefined) return undefined;
  return textAt(value, 'type') === 'plain_text' ? escaped(text) : text;
}

// Bold, italic, strike and code around the words only: mrkdwn wants its markers against them.
function styled(text: string, style: unknown): string {
  if (!isRecord(style)) return text;
  const [, lead = '', core = '', trail = ''] = /^(\s*)([\s\S]*?)(\s*)$/.exec(text) ?? [];
  if (core === '') return text;
  let marked = core;
  if (style.code === true) marked = `\`${marked}\``;
  if (style.strike === true) marked = `~${marked}~`;
  if (style.italic === true) marked = `_${marked}_`;
  if (style.bold === true) marked = `*${marked}*`;
  return lead + marked + trail;
}

// One inline element of a rich_text block, as Slack writes the same thing in a message's text.
function inline(element: unknown): string {
  if (!isRecord(element)) return '';
  const text = textAt(element, 'text');
  switch (element.type) {
    case 'text':
      return styled(escaped(text ?? ''), element.style);
    case 'link': {
      const url = textAt(element, 'url');
      if (url === undefined) return escaped(text ?? '');
      return text ? `<${url}|${escaped(text)}>` : `<${url}>`;
    }
    case 'user':
      return idRef('@', textAt(element, 'user_id'));
    case 'channel':
      return idRef('#', textAt(element, 'channel_id'));
    case 'usergroup':
      return idRef('!subteam^', textAt(element, 'usergroup_id'));
    case 'broadcast': {
      const range = textAt(element, 'range');
      return range && /^[a-z]+$/.test(range) ? `<!${range}>` : '';
    }
    case 'emoji': {
      const name = textAt(element, 'name');
      return name && /^[\w+-]+$/.test(name) ? `:${name}:` : '';
    }
    case 'date': {
      const fallback = textAt(element, 'fallback');
      const stamp = element.timestamp;
      const format = textAt(element, 'format');
      if (typeof stamp !== 'number' || format === undefined) return escaped(fallback ?? '');
      return `<!date^${stamp}^${format.replace(/[|>]/g, '')}|${escaped(fallback ?? '')}>`;
    }
    case 'color':
      return escaped(textAt(element, 'value') ?? '');
    default:
      return escaped(text ?? '');
  }
}

function idRef(sigil: string, id: string | undefined): string {
  return id && /^[A-Z0-9]+$/.test(id) ? `<${sigil}${id}>` : '';
}

function inlines(elements: unknown): string {
  return list(elements).map(inline).join('');
}

const BULLETS = ['•', '◦', '▪'];

// The elements of a rich_text block: sections as they are, lists as one line per item, quotes
// with "> " before each line, preformatted text fenced.
function richText(elements: unknown, depth: number): string {
  if (depth > MAX_DEPTH) return '';
  const lines: string[] = [];
  for (const element of list(elements)) {
    if (!isRecord(element)) continue;
    switch (element.type) {
      case 'rich_text_section':
        lines.push(inlines(element.elements).replace(/\n+$/, ''));
        break;
      case 'rich_text_list': {
        const indent = typeof element.indent === 'number' ? Math.min(element.indent, 8) : 0;
        const start = typeof element.offset === 'number' ? element.offset + 1 : 1;
        const pad = '    '.repeat(Math.max(indent, 0));
        list(element.elements).forEach((item, index) => {
          const marker =
            element.style === 'ordered' ? `${start + index}.` : BULLETS[indent % BULLETS.length];
          lines.push(`${pad}${marker} ${richText([item], depth + 1)}`);
        });
        break;
      }
      case 'rich_text_quote': {
        const quoted = inlines(element.elements).replace(/\n+$/, '');
        lines.push(
          quoted
            .split('\n')
            .map((line) => `> ${line}`)
            .join('\n'),
        );
        break;
      }
      case 'rich_text_preformatted':
        lines.push(`\`\`\`${inlines(element.elements).replace(/\n+$/, '')}\`\`\``);
        break;
      default:
        break;
    }
  }
  return filled(lines).join('\n');
}

// The words of a list of blocks; images, dividers, buttons and inputs say nothing to read.
export function blocksText(blocks: unknown, depth = 0): string {
  if (depth > MAX_DEPTH) return '';
  const parts: (string | undefined)[] = [];
  for (const block of list(blocks)) {
    if (!isRecord(block)) continue;
    switch (block.type) {
      case 'rich_text':
        parts.push(richText(block.elements, depth + 1));
        break;
      case 'section':
        parts.push(textObject(block.text), ...list(block.fields).map(textObject));
        break;
      case 'header':
        parts.push(textObject(block.text));
        break;
      case 'context':
        parts.push(filled(list(block.elements).map(textObject)).join(' '));
        break;
      default:
        break;
    }
  }
  return filled(parts).join('\n');
}

// What an attachment shows: its pretext, title, text and fields, or blocks (a forwarded
// message carries the original's under message_blocks); its fallback only when it shows nothing
// else. Slack sends these texts escaped already.
export function attachmentText(attachment: unknown, depth = 0): string {
  if (!isRecord(attachment) || depth > MAX_DEPTH) return '';
  const title = textAt(attachment, 'title');
  const link = textAt(attachment, 'title_link');
  const fields = list(attachment.fields).map((field) => {
    const name = textAt(field, 'title');
    const value = textAt(field, 'value');
    return name && value ? `${name}: ${value}` : (value ?? name);
  });
  const forwarded = list(attachment.message_blocks).map((shared) =>
    blocksText(recordAt(shared, 'message')?.blocks, depth + 1),
  );
  const shown = filled([
    textAt(attachment, 'pretext'),
    title && link ? `<${link}|${title}>` : title,
    textAt(attachment, 'text'),
    ...fields,
    blocksText(attachment.blocks, depth + 1),
    ...forwarded,
  ]);
  if (shown.length > 0) return shown.join('\n');
  return textAt(attachment, 'fallback')?.trim() ?? '';
}

// Words and pictographs, the units compared to tell whether one part says more than another.
function tokens(text: string): Set<string> {
  return new Set(text.toLowerCase().match(/[\p{L}\p{N}]+|\p{Extended_Pictographic}/gu) ?? []);
}

function saysMore(part: string, than: Set<string>): boolean {
  for (const token of tokens(part)) if (!than.has(token)) return true;
  return false;
}

// The message's words in mrkdwn: its text, with each of its blocks' and attachments' words that
// say something the rest does not. A part that says nothing beyond a later one (a text that is
// only the fallback of its blocks) gives way to it. Undefined when the message holds no words at
// all.
export function slackMessageText(message: unknown): string | undefined {
  if (!isRecord(message)) return undefined;
  const own = textAt(message, 'text');
  const candidates = filled([
    own,
    blocksText(message.blocks),
    ...list(message.attachments).map((attachment) => attachmentText(attachment)),
  ]);
  let parts: string[] = [];
  for (const candidate of candidates) {
    if (parts.length > 0 && !saysMore(candidate, tokens(parts.join('\n')))) continue;
    const said = tokens(candidate);
    parts = parts.filter((part) => saysMore(part, said));
    parts.push(candidate === own ? candidate : candidate.trim());
  }
  return parts.length > 0 ? parts.join('\n') : undefined;
}
