// Plain text from an Atlassian Document Format document (Jira's rich text), for snippets.
import { isRecord, textAt } from './json';

// A document comes from the service: nesting deeper than any editor makes is cut off here rather
// than allowed to exhaust the stack.
const MAX_DEPTH = 48;

// A date node's `timestamp` is epoch milliseconds as text; the editor shows the calendar day, which
// it keeps as that day's UTC midnight.
function dateText(timestamp: unknown): string {
  const ms =
    typeof timestamp === 'string' && /^-?\d{1,15}$/.test(timestamp) ? Number(timestamp) : NaN;
  const at = new Date(typeof timestamp === 'number' ? timestamp : ms);
  return Number.isNaN(at.getTime()) ? '' : at.toISOString().slice(0, 10);
}

// A mention's `text` usually carries its "@"; one without gets it, one without a name shows none.
function mentionText(text: string | undefined): string {
  if (!text) return '';
  return text.startsWith('@') ? text : `@${text}`;
}

// Inline nodes that stand for text without holding any: the text a reader would see.
function inlineText(node: Record<string, unknown>): string | undefined {
  const attrs = node.attrs;
  switch (node.type) {
    case 'text':
      return textAt(node, 'text') ?? '';
    case 'hardBreak':
      return '\n';
    case 'date':
      return dateText(isRecord(attrs) ? attrs.timestamp : undefined);
    case 'mention':
      return mentionText(textAt(attrs, 'text'));
    case 'status':
      return textAt(attrs, 'text') ?? '';
    case 'emoji':
      return textAt(attrs, 'text') ?? textAt(attrs, 'shortName') ?? '';
    case 'inlineCard':
    case 'blockCard':
    case 'embedCard':
      return textAt(attrs, 'url') ?? '';
    default:
      return undefined;
  }
}

// A media node's stand-in: what it is, and the file's name where the node gives one (`alt`, the
// only name a document carries). Inside a mediaSingle, and as an inline image, it is shown as a
// picture; in a mediaGroup, or as an inline file, as a file a reader opens.
function mediaText(node: Record<string, unknown>, image: boolean): string {
  const name = textAt(node.attrs, 'alt')?.trim();
  if (image) return name ? `[image: ${name}]` : '[image]';
  return name ? `[file: ${name}]` : '[attachment]';
}

// A row's cells on one line, kept apart; an empty cell keeps its place, so the columns still
// line up with the header's.
function rowText(cells: string[]): string {
  return cells.join(' | ').replace(/\| {2}(?=\|)/g, '| ');
}

// Each block (paragraph, heading, list item, ...) gets a line of its own, an expand's title the
// line before its content, a table row one line; blank lines are dropped, as a snippet has no
// room for them.
export function adfToText(doc: unknown): string {
  return linesOf(doc, 0).join('\n');
}

function linesOf(root: unknown, start: number): string[] {
  const parts: string[] = [];
  const visit = (node: unknown, depth: number, inImage: boolean): void => {
    if (depth > MAX_DEPTH || !isRecord(node)) return;
    const inline = inlineText(node);
    if (inline !== undefined) {
      parts.push(inline);
      return;
    }
    switch (node.type) {
      case 'media':
        parts.push(mediaText(node, inImage), '\n');
        return;
      case 'mediaInline':
        parts.push(mediaText(node, textAt(node.attrs, 'type') === 'image'));
        return;
      case 'expand':
      case 'nestedExpand':
        parts.push(textAt(node.attrs, 'title') ?? '', '\n');
        break;
      case 'tableRow':
        if (Array.isArray(node.content)) {
          const cells = node.content.map((cell) => linesOf(cell, depth + 1).join(' '));
          parts.push(rowText(cells), '\n');
        }
        return;
    }
    // A node of another kind without content (a rule, an inline extension) adds nothing: ending a
    // line there would split the sentence around an inline one.
    if (!Array.isArray(node.content)) return;
    const image = node.type === 'mediaSingle';
    for (const child of node.content) visit(child, depth + 1, image);
    parts.push('\n');
  };
  visit(root, start, false);
  return parts
    .join('')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}
