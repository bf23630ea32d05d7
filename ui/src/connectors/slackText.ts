// Slack's message text read as Slack shows it: mentions, channels, links, dates and emoji by name,
// its three entities decoded, and its marks (*bold*, _italic_, ~strike~, `code`, ```pre```, >
// quotes, • lists) as a rich-text document, with the plain text that document reads as.
import { emojiOfShortcode } from './emojiShortcodes';
import { type Block, type Inline, inlinePlainText, type RichText, richPlainText } from './richText';

// Names a message's ids read as: people by user id ("you" for the user), channels by channel id.
export interface SlackNames {
  users?: ReadonlyMap<string, string>;
  channels?: ReadonlyMap<string, string>;
}

// What a channel reference reads as when neither the sync nor the text names the channel.
export const UNKNOWN_CHANNEL = 'channel';
// What a user-group mention reads as when the text does not give its handle.
export const UNKNOWN_GROUP = 'group';

const ENTITY = /&(amp|lt|gt);/g;
const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>' };
const SLACK_ID = /^[A-Z0-9]+$/;
const URL_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
// Slack's marks open and close only between words; inside a word they are the word's own.
const WORD = /[\p{L}\p{N}]/u;
const SPACE = /\s/u;
// Emphasis inside emphasis goes no deeper than the three marks nested once each.
const MAX_DEPTH = 3;
const MARKS: Record<string, 'bold' | 'italic' | 'strike'> = {
  '*': 'bold',
  _: 'italic',
  '~': 'strike',
};
// The bullets Slack's composer writes for list lines (nested ones indented), and the typed dash.
const BULLETS = new Set(['•', '◦', '▪', '-']);

// Slack escapes only &, < and >, once; a single pass keeps "&amp;lt;" as the text "&lt;".
export function decodeSlackEntities(text: string): string {
  return text.replace(ENTITY, (_, name: string) => ENTITIES[name] ?? '');
}

function escapeSlackText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// A message as units: one character of decoded text each, or a finished piece (a mention, a
// link, an emoji) that the marks around it treat as a single non-space character.
type Unit = string | Inline;

function chars(text: string): Unit[] {
  return text.split('');
}

// One unit at a time: a spread of a long message's characters would pass more arguments than
// the web view's engine takes in one call.
function pushChars(units: Unit[], text: string) {
  for (let i = 0; i < text.length; i += 1) units.push(text[i] as string);
}

function unitText(unit: Unit): string {
  return typeof unit === 'string' ? unit : inlinePlainText([unit]);
}

function unitsText(units: readonly Unit[]): string {
  return units.map(unitText).join('');
}

function withoutLead(label: string | undefined, lead: string): string | undefined {
  if (label === undefined || label === '') return undefined;
  return label.startsWith(lead) ? label.slice(lead.length) : label;
}

function isoDay(seconds: string | undefined): string | undefined {
  const value = Number(seconds);
  if (seconds === undefined || !/^\d+$/.test(seconds) || !Number.isSafeInteger(value)) {
    return undefined;
  }
  return new Date(value * 1000).toISOString().slice(0, 10);
}

// One <…> sequence as Slack means it, or undefined when it is none of Slack's forms (then it
// stays as written).
function readControl(content: string, names: SlackNames): Inline | undefined {
  const bar = content.indexOf('|');
  const target = bar < 0 ? content : content.slice(0, bar);
  const label = bar < 0 ? undefined : decodeSlackEntities(content.slice(bar + 1));
  const text = (value: string): Inline => ({ type: 'text', text: value });
  if (target.startsWith('@')) {
    const id = target.slice(1);
    if (!SLACK_ID.test(id)) return undefined;
    return text(`@${names.users?.get(id) ?? withoutLead(label, '@') ?? id}`);
  }
  if (target.startsWith('#')) {
    const id = target.slice(1);
    if (!SLACK_ID.test(id)) return undefined;
    return text(`#${names.channels?.get(id) ?? withoutLead(label, '#') ?? UNKNOWN_CHANNEL}`);
  }
  if (target.startsWith('!')) {
    const [command = '', ...args] = target.slice(1).split('^');
    if (command === 'here' || command === 'channel' || command === 'everyone') {
      return text(`@${command}`);
    }
    if (command === 'subteam') return text(`@${withoutLead(label, '@') ?? UNKNOWN_GROUP}`);
    if (command === 'date') {
      const shown = label || isoDay(args[0]);
      if (shown === undefined) return undefined;
      const link = args[2] === undefined ? undefined : decodeSlackEntities(args[2]);
      return link && URL_SCHEME.test(link)
        ? { type: 'link', url: link, children: [text(shown)] }
        : text(shown);
    }
    return label ? text(label) : undefined;
  }
  if (!URL_SCHEME.test(target)) return undefined;
  const url = decodeSlackEntities(target);
  if (label) return { type: 'link', url, children: readInline(chars(label)) };
  const shown = url.toLowerCase().startsWith('mailto:') ? url.slice('mailto:'.length) : url;
  return { type: 'link', url, children: [text(shown)] };
}

// The raw text as units: every <…> read once on the raw text, where < and > are only ever
// Slack's own; the text between decoded once.
function readUnits(raw: string, names: SlackNames): Unit[] {
  const units: Unit[] = [];
  let at = 0;
  for (const match of raw.matchAll(/<([^<>]*)>/g)) {
    const start = match.index ?? 0;
    pushChars(units, decodeSlackEntities(raw.slice(at, start)));
    const read = readControl(match[1] ?? '', names);
    if (read) units.push(read);
    else pushChars(units, decodeSlackEntities(match[0]));
    at = start + match[0].length;
  }
  pushChars(units, decodeSlackEntities(raw.slice(at)));
  return units;
}

function pushText(into: Inline[], text: string) {
  if (text === '') return;
  const last = into[into.length - 1];
  if (last?.type === 'text') last.text += text;
  else into.push({ type: 'text', text });
}

function pushUnit(into: Inline[], unit: Unit) {
  if (typeof unit === 'string') pushText(into, unit);
  else if (unit.type === 'text') pushText(into, unit.text);
  else into.push(unit);
}

// Known :shortcodes: become their emoji; a workspace's own or an unknown one stays as written.
function withEmoji(units: readonly Unit[]): Unit[] {
  const out: Unit[] = [];
  for (let i = 0; i < units.length; i += 1) {
    const unit = units[i] as Unit;
    if (unit === ':') {
      let j = i + 1;
      while (
        j < units.length &&
        typeof units[j] === 'string' &&
        /[a-z0-9_+'-]/.test(units[j] as string)
      ) {
        j += 1;
      }
      const emoji =
        j > i + 1 && units[j] === ':'
          ? emojiOfShortcode(unitsText(units.slice(i + 1, j)))
          : undefined;
      if (emoji !== undefined) {
        out.push({ type: 'text', text: emoji });
        i = j;
        continue;
      }
    }
    out.push(unit);
  }
  return out;
}

const isWord = (unit: Unit | undefined) => typeof unit === 'string' && WORD.test(unit);
const isSpace = (unit: Unit | undefined) => typeof unit === 'string' && SPACE.test(unit);

// *bold*, _italic_, ~strike~ inside one line's units, not inside a word: the opening mark follows
// no letter or digit and is followed by no space; the closing one the other way round.
function readMarks(units: readonly Unit[], depth: number): Inline[] {
  const out: Inline[] = [];
  if (depth >= MAX_DEPTH) {
    for (const unit of units) pushUnit(out, unit);
    return out;
  }
  // Where each mark's next possible close is, found in one pass so that a line full of marks
  // costs no more than one read of it.
  const nextClose: Record<string, number[]> = {};
  for (const mark of Object.keys(MARKS)) {
    const next = new Array<number>(units.length + 1).fill(-1);
    for (let j = units.length - 1; j >= 0; j -= 1) {
      const closes = units[j] === mark && j > 0 && !isSpace(units[j - 1]) && !isWord(units[j + 1]);
      next[j] = closes ? j : (next[j + 1] ?? -1);
    }
    nextClose[mark] = next;
  }
  for (let i = 0; i < units.length; i += 1) {
    const unit = units[i] as Unit;
    const kind = typeof unit === 'string' ? MARKS[unit] : undefined;
    if (kind && !isWord(units[i - 1]) && i + 1 < units.length && !isSpace(units[i + 1])) {
      const close = nextClose[unit as string]?.[i + 2] ?? -1;
      if (close > i + 1) {
        out.push({ type: kind, children: readMarks(units.slice(i + 1, close), depth + 1) });
        i = close;
        continue;
      }
    }
    pushUnit(out, unit);
  }
  return out;
}

// One line: `code` first, nothing inside it read further; emoji and marks in the rest.
function readInline(units: readonly Unit[]): Inline[] {
  const out: Inline[] = [];
  let from = 0;
  let i = 0;
  while (i < units.length) {
    if (units[i] === '`') {
      const close = units.indexOf('`', i + 2);
      if (close > i + 1) {
        for (const node of readMarks(withEmoji(units.slice(from, i)), 0)) pushUnit(out, node);
        out.push({ type: 'code', text: unitsText(units.slice(i + 1, close)) });
        i = close + 1;
        from = i;
        continue;
      }
    }
    i += 1;
  }
  for (const node of readMarks(withEmoji(units.slice(from)), 0)) pushUnit(out, node);
  return out;
}

function splitLines(units: readonly Unit[]): Unit[][] {
  const lines: Unit[][] = [[]];
  for (const unit of units) {
    if (unit === '\n') lines.push([]);
    else lines[lines.length - 1]?.push(unit);
  }
  return lines;
}

function startsWith(line: readonly Unit[], text: string): boolean {
  return text.split('').every((char, index) => line[index] === char);
}

type LineKind = 'text' | 'quote' | 'item';

// How many units a list line's bullet takes (indent, bullet, space), 0 for a line that is no item.
function bulletLength(line: readonly Unit[]): number {
  let at = 0;
  while (line[at] === ' ' || line[at] === '\t') at += 1;
  if (typeof line[at] !== 'string' || !BULLETS.has(line[at] as string)) return 0;
  at += 1;
  const start = at;
  while (line[at] === ' ' || line[at] === '\t') at += 1;
  return at > start ? at : 0;
}

function paragraph(lines: readonly Unit[][]): Block | undefined {
  const children: Inline[] = [];
  lines.forEach((line, index) => {
    if (index > 0) children.push({ type: 'break' });
    for (const node of readInline(line)) pushUnit(children, node);
  });
  return children.some((child) => child.type !== 'break')
    ? { type: 'paragraph', children }
    : undefined;
}

// Lines outside code: runs of > lines are a quote (>>> quotes the rest), runs of bullet lines a
// list, the others one paragraph with its line breaks. A quote is read once more for its lists,
// never for quotes inside it.
function readLines(units: readonly Unit[], inQuote: boolean): Block[] {
  const blocks: Block[] = [];
  const lines = splitLines(units);
  let run: Unit[][] = [];
  let runKind: LineKind = 'text';
  const flush = () => {
    if (run.length === 0) return;
    if (runKind === 'quote') {
      const inner = readLines(
        run.flatMap((line, index) => (index > 0 ? ['\n', ...line] : line)),
        true,
      );
      if (inner.length > 0) blocks.push({ type: 'quote', children: inner });
    } else if (runKind === 'item') {
      blocks.push({ type: 'list', items: run.map((line) => readInline(line)) });
    } else {
      const block = paragraph(run);
      if (block) blocks.push(block);
    }
    run = [];
  };
  for (let index = 0; index < lines.length; index += 1) {
    let line = lines[index] as Unit[];
    let kind: LineKind = 'text';
    if (!inQuote && startsWith(line, '>>>')) {
      flush();
      const rest = [line.slice(3), ...lines.slice(index + 1)];
      run = rest.map((l, at) => (at === 0 && l[0] === ' ' ? l.slice(1) : l));
      runKind = 'quote';
      break;
    }
    if (!inQuote && line[0] === '>') {
      kind = 'quote';
      line = line.slice(line[1] === ' ' ? 2 : 1);
    } else {
      const bullet = bulletLength(line);
      if (bullet > 0) {
        kind = 'item';
        line = line.slice(bullet);
      }
    }
    if (kind !== runKind) flush();
    runKind = kind;
    run.push(line);
  }
  flush();
  return blocks;
}

function trimNewline(units: Unit[], atStart: boolean, atEnd: boolean): Unit[] {
  let from = 0;
  let to = units.length;
  if (atStart && units[0] === '\n') from = 1;
  if (atEnd && to > from && units[to - 1] === '\n') to -= 1;
  return units.slice(from, to);
}

// A Slack message's text as a document. ```pre``` blocks come first, as they may span lines and
// hold marks that are not marks; the text around them is read line by line.
export function readSlackText(raw: string, names: SlackNames = {}): RichText {
  const units = readUnits(raw, names);
  const blocks: Block[] = [];
  let from = 0;
  let i = 0;
  const isFence = (at: number) =>
    units[at] === '`' && units[at + 1] === '`' && units[at + 2] === '`';
  while (i < units.length) {
    if (isFence(i)) {
      let close = i + 3;
      while (close < units.length && !isFence(close)) close += 1;
      if (close < units.length) {
        for (const block of readLines(trimNewline(units.slice(from, i), from > 0, true), false)) {
          blocks.push(block);
        }
        const text = unitsText(trimNewline(units.slice(i + 3, close), true, true));
        blocks.push({ type: 'pre', text });
        i = close + 3;
        from = i;
        continue;
      }
    }
    i += 1;
  }
  for (const block of readLines(trimNewline(units.slice(from), from > 0, false), false)) {
    blocks.push(block);
  }
  return blocks;
}

export function slackPlainText(raw: string, names: SlackNames = {}): string {
  return richPlainText(readSlackText(raw, names));
}

// The user mentions in a text, unlabelled (<@U1>) or labelled (<@U1|dana>).
export function slackUserMentions(raw: string): { id: string; labelled: boolean }[] {
  return [...raw.matchAll(/<@([A-Z0-9]+)(\|[^<>]*)?>/g)].map((match) => ({
    id: match[1] ?? '',
    labelled: match[2] !== undefined,
  }));
}

// The text with each person and channel the names know written in labelled form, so a later
// reading of it names them without looking anyone up. Ids the names do not know stay as written.
export function labelSlackText(raw: string, names: SlackNames): string {
  return raw.replace(/<([@#])([A-Z0-9]+)(\|[^<>]*)?>/g, (whole, sigil: string, id: string) => {
    const name = (sigil === '@' ? names.users : names.channels)?.get(id);
    return name === undefined ? whole : `<${sigil}${id}|${escapeSlackText(name)}>`;
  });
}
