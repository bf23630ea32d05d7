// Emoji by the shortcodes Slack writes in message text (`:tada:`), from emojibase's iamcal table.
// iamcal's names are the ones Slack itself uses; only that compact table (hexcode to names) is
// bundled, not emojibase's full dataset.
import iamcal from 'emojibase-data/en/shortcodes/iamcal.json';

// Hexcodes are code points joined by "-". A lone code point whose default look is text (❤, ☺)
// takes the emoji variation selector, as Slack shows it in colour.
function emojiOfHexcode(hexcode: string): string {
  const text = String.fromCodePoint(...hexcode.split('-').map((hex) => parseInt(hex, 16)));
  return hexcode.includes('-') || /\p{Emoji_Presentation}/u.test(text) ? text : `${text}\uFE0F`;
}

let table: Map<string, string> | undefined;

function shortcodes(): Map<string, string> {
  if (table) return table;
  table = new Map();
  for (const [hexcode, names] of Object.entries(iamcal)) {
    const emoji = emojiOfHexcode(hexcode);
    for (const name of Array.isArray(names) ? names : [names]) table.set(name, emoji);
  }
  return table;
}

// The emoji a shortcode (without its colons) names; undefined for a workspace's own emoji or a
// name Slack does not know.
export function emojiOfShortcode(name: string): string | undefined {
  return shortcodes().get(name);
}
