// A message's formatting as a small document any source can give: blocks of styled runs, and the
// plain text the same document reads as where no formatting can be shown.

export type Inline =
  | { type: 'text'; text: string }
  | { type: 'bold' | 'italic' | 'strike'; children: Inline[] }
  | { type: 'code'; text: string }
  | { type: 'link'; url: string; children: Inline[] }
  | { type: 'break' };

export type Block =
  | { type: 'paragraph'; children: Inline[] }
  | { type: 'pre'; text: string }
  | { type: 'quote'; children: Block[] }
  | { type: 'list'; items: Inline[][] };

export type RichText = Block[];

// A list item's mark in plain text, so a list still reads as one on a card or in a notification.
export const LIST_MARK = '• ';

export function inlinePlainText(runs: readonly Inline[]): string {
  let text = '';
  for (const run of runs) {
    switch (run.type) {
      case 'text':
      case 'code':
        text += run.text;
        break;
      case 'break':
        text += '\n';
        break;
      default:
        text += inlinePlainText(run.children);
    }
  }
  return text;
}

function blockPlainText(block: Block): string {
  switch (block.type) {
    case 'paragraph':
      return inlinePlainText(block.children);
    case 'pre':
      return block.text;
    case 'quote':
      return richPlainText(block.children);
    case 'list':
      return block.items.map((item) => LIST_MARK + inlinePlainText(item)).join('\n');
  }
}

export function richPlainText(document: RichText): string {
  return document.map(blockPlainText).join('\n');
}

// Text without formatting of its own: one paragraph, its line breaks kept.
export function richTextOfPlain(text: string): RichText {
  const children: Inline[] = [];
  text.split('\n').forEach((line, index) => {
    if (index > 0) children.push({ type: 'break' });
    if (line !== '') children.push({ type: 'text', text: line });
  });
  return [{ type: 'paragraph', children }];
}
