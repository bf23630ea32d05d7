// A message's formatting drawn as elements: every piece of the source's text goes in as text, so
// markup in a message shows as the characters it is.
import type { Block, Inline, RichText } from '../../connectors/richText';
import '../../styles/rich-text.css';

// Pages open only through the opener, whose allow-list holds the sign-in pages alone; a link is its
// label, with its address on hover, and never a navigation of the app's own page.
function InlineRun({ run }: { run: Inline }) {
  switch (run.type) {
    case 'text':
      return <>{run.text}</>;
    case 'break':
      return <br />;
    case 'code':
      return <code>{run.text}</code>;
    case 'bold':
      return (
        <strong>
          <Runs runs={run.children} />
        </strong>
      );
    case 'italic':
      return (
        <em>
          <Runs runs={run.children} />
        </em>
      );
    case 'strike':
      return (
        <s>
          <Runs runs={run.children} />
        </s>
      );
    case 'link':
      return (
        <span class="rich-link" title={run.url}>
          <Runs runs={run.children} />
        </span>
      );
  }
}

function Runs({ runs }: { runs: readonly Inline[] }) {
  return (
    <>
      {runs.map((run, index) => (
        <InlineRun key={index} run={run} />
      ))}
    </>
  );
}

function BlockView({ block }: { block: Block }) {
  switch (block.type) {
    case 'paragraph':
      return (
        <p>
          <Runs runs={block.children} />
        </p>
      );
    case 'pre':
      return <pre>{block.text}</pre>;
    case 'quote':
      return (
        <blockquote>
          <Blocks blocks={block.children} />
        </blockquote>
      );
    case 'list':
      return (
        <ul>
          {block.items.map((item, index) => (
            <li key={index}>
              <Runs runs={item} />
            </li>
          ))}
        </ul>
      );
  }
}

function Blocks({ blocks }: { blocks: RichText }) {
  return (
    <>
      {blocks.map((block, index) => (
        <BlockView key={index} block={block} />
      ))}
    </>
  );
}

export function RichTextView({ text }: { text: RichText }) {
  return <Blocks blocks={text} />;
}
