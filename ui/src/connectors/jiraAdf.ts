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

// Each block (paragraph, heading, list item, table cell, ...) gets a line of its own; blank lines
// are dropped, as a snippet has no room for them.
export function adfToText(doc: unknown): string {
  const parts: string[] = [];
  const visit = (node: unknown, depth: number): void => {
    if (depth > MAX_DEPTH || !isRecord(node)) return;
    const inline = inlineText(node);
    if (inline !== undefined) {
      parts.push(inline);
      return;
    }
    // A node of another kind without content (a rule, an inline extension) adds nothing: ending a
    // line there would split the sentence around an inline one.
    if (!Array.isArray(node.content)) return;
    for (const child of node.content) visit(child, depth + 1);
    parts.push('\n');
  };
  visit(doc, 0);
  return parts
    .join('')
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join('\n');
}
