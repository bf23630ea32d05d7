// Plain text from an Atlassian Document Format document (Jira's rich text), for snippets.
import { isRecord, textAt } from './json';

// A document comes from the service: nesting deeper than any editor makes is cut off here rather
// than allowed to exhaust the stack.
const MAX_DEPTH = 48;

// Inline nodes that stand for text without holding any: the text a reader would see.
function inlineText(node: Record<string, unknown>): string | undefined {
  const attrs = node.attrs;
  switch (node.type) {
    case 'text':
      return textAt(node, 'text') ?? '';
    case 'hardBreak':
      return '\n';
    case 'mention':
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
    if (Array.isArray(node.content)) {
      for (const child of node.content) visit(child, depth + 1);
    }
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
