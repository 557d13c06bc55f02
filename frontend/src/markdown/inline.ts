// The inline pass: code, bold, italic, strike-through and links inside one line of text.
//
// Every token kind has a closing delimiter that is the first occurrence of some character after
// the opener (the token bodies exclude that character), so whether a token starts at a position
// is decided in constant time from "next occurrence" tables. That keeps the pass linear in the
// length of the text: a long answer with many unmatched "*" or "[" re-renders on every streamed
// update without slowing the page down, which a search with one regular expression per kind from
// every position would not.

export type InlineNode =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "strong" | "em" | "del"; children: InlineNode[] }
  | { kind: "link"; text: string; href: string };

/** Only web and mail addresses ever become an `href`; everything else shows as text. */
export function isSafeLinkUrl(url: string): boolean {
  const lower = url.trim().toLowerCase();
  return lower.startsWith("http://") || lower.startsWith("https://") || lower.startsWith("mailto:");
}

const NONE = -1;

/** For each position, the index of the next character at or after it that `stop` accepts. */
function nextTable(text: string, stop: (code: number) => boolean): Int32Array {
  const table = new Int32Array(text.length + 1);
  let next = NONE;
  table[text.length] = NONE;
  for (let i = text.length - 1; i >= 0; i--) {
    if (stop(text.charCodeAt(i))) next = i;
    table[i] = next;
  }
  return table;
}

const BACKTICK = 0x60;
const STAR = 0x2a;
const UNDERSCORE = 0x5f;
const TILDE = 0x7e;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;
const OPEN_PAREN = 0x28;
const CLOSE_PAREN = 0x29;
const LF = 0x0a;
const CR = 0x0d;

function isWordChar(code: number): boolean {
  return (
    (code >= 0x30 && code <= 0x39) ||
    (code >= 0x41 && code <= 0x5a) ||
    (code >= 0x61 && code <= 0x7a) ||
    code === UNDERSCORE
  );
}

/** Line breaks as a regular expression's "." would refuse them (the bodies exclude them). */
function isLineBreak(code: number): boolean {
  return code === LF || code === CR || code === 0x2028 || code === 0x2029;
}

/** Blanks as a regular expression's "\s" sees them (a link address excludes them). */
function isSpace(code: number): boolean {
  return (
    code === 0x20 ||
    (code >= 0x09 && code <= 0x0d) ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

interface Token {
  end: number; // index just past the token
  node: (inner: string) => InlineNode;
  innerStart: number;
  innerEnd: number;
}

/**
 * The next-character tables of one text, each made the first time a token needs it: most
 * texts use two or three of the six, and a long answer's texts are many.
 */
class Tables {
  private readonly made: (Int32Array | undefined)[] = [];
  constructor(private readonly text: string) {}
  private table(slot: number, stop: (code: number) => boolean): Int32Array {
    return (this.made[slot] ??= nextTable(this.text, stop));
  }
  get backtick(): Int32Array {
    return this.table(0, (c) => c === BACKTICK);
  }
  get starOrBreak(): Int32Array {
    return this.table(1, (c) => c === STAR || isLineBreak(c));
  }
  get underOrBreak(): Int32Array {
    return this.table(2, (c) => c === UNDERSCORE || isLineBreak(c));
  }
  get tildeOrBreak(): Int32Array {
    return this.table(3, (c) => c === TILDE || isLineBreak(c));
  }
  get closeBracket(): Int32Array {
    return this.table(4, (c) => c === CLOSE_BRACKET);
  }
  get parenOrSpace(): Int32Array {
    return this.table(5, (c) => c === CLOSE_PAREN || isSpace(c));
  }
}

function at(table: Int32Array, index: number): number {
  return index < table.length ? table[index] : NONE;
}

/** A run delimited by `width` copies of `mark` around a body free of `mark` and line breaks. */
function delimited(text: string, i: number, mark: number, width: 1 | 2, table: Int32Array, guarded: boolean): number {
  for (let k = 0; k < width; k++) if (text.charCodeAt(i + k) !== mark) return NONE;
  if (guarded && i > 0 && isWordChar(text.charCodeAt(i - 1))) return NONE;
  const bodyStart = i + width;
  const close = at(table, bodyStart);
  if (close === NONE || close === bodyStart) return NONE;
  for (let k = 0; k < width; k++) if (text.charCodeAt(close + k) !== mark) return NONE;
  const end = close + width;
  if (guarded && end < text.length && isWordChar(text.charCodeAt(end))) return NONE;
  return close;
}

const wrap =
  (kind: "strong" | "em" | "del") =>
  (inner: string): InlineNode => ({ kind, children: parseInline(inner) });

/** The token starting at `i`, trying the kinds in their order of precedence. */
function tokenAt(text: string, i: number, t: Tables): Token | null {
  const c = text.charCodeAt(i);
  if (c === BACKTICK) {
    const close = at(t.backtick, i + 1);
    if (close !== NONE && close > i + 1) {
      return { end: close + 1, innerStart: i + 1, innerEnd: close, node: (inner) => ({ kind: "code", text: inner }) };
    }
    return null;
  }
  if (c === STAR) {
    let close = delimited(text, i, STAR, 2, t.starOrBreak, false);
    if (close !== NONE) return { end: close + 2, innerStart: i + 2, innerEnd: close, node: wrap("strong") };
    close = delimited(text, i, STAR, 1, t.starOrBreak, false);
    if (close !== NONE) return { end: close + 1, innerStart: i + 1, innerEnd: close, node: wrap("em") };
    return null;
  }
  if (c === UNDERSCORE) {
    let close = delimited(text, i, UNDERSCORE, 2, t.underOrBreak, true);
    if (close !== NONE) return { end: close + 2, innerStart: i + 2, innerEnd: close, node: wrap("strong") };
    close = delimited(text, i, UNDERSCORE, 1, t.underOrBreak, true);
    if (close !== NONE) return { end: close + 1, innerStart: i + 1, innerEnd: close, node: wrap("em") };
    return null;
  }
  if (c === TILDE) {
    const close = delimited(text, i, TILDE, 2, t.tildeOrBreak, false);
    if (close !== NONE) return { end: close + 2, innerStart: i + 2, innerEnd: close, node: wrap("del") };
    return null;
  }
  if (c === OPEN_BRACKET) {
    const textEnd = at(t.closeBracket, i + 1);
    if (textEnd === NONE || textEnd === i + 1 || text.charCodeAt(textEnd + 1) !== OPEN_PAREN) return null;
    const urlStart = textEnd + 2;
    const urlEnd = at(t.parenOrSpace, urlStart);
    if (urlEnd === NONE || urlEnd === urlStart || text.charCodeAt(urlEnd) !== CLOSE_PAREN) return null;
    const label = text.slice(i + 1, textEnd);
    const href = text.slice(urlStart, urlEnd);
    return {
      end: urlEnd + 1,
      innerStart: i + 1,
      innerEnd: textEnd,
      node: () => (isSafeLinkUrl(href) ? { kind: "link", text: label, href } : { kind: "text", text: label }),
    };
  }
  return null;
}

/** The inline nodes of one text, in order; adjacent plain text stays one node. */
export function parseInline(text: string): InlineNode[] {
  const out: InlineNode[] = [];
  if (text === "") return out;
  const tables = new Tables(text);
  let plainStart = 0;
  const pushText = (s: string) => {
    if (s === "") return;
    const last = out[out.length - 1];
    if (last && last.kind === "text") out[out.length - 1] = { kind: "text", text: last.text + s };
    else out.push({ kind: "text", text: s });
  };
  let i = 0;
  while (i < text.length) {
    const token = tokenAt(text, i, tables);
    if (!token) {
      i++;
      continue;
    }
    pushText(text.slice(plainStart, i));
    const node = token.node(text.slice(token.innerStart, token.innerEnd));
    if (node.kind === "text") pushText(node.text);
    else out.push(node);
    i = token.end;
    plainStart = i;
  }
  pushText(text.slice(plainStart));
  return out;
}
