// The block pass: one walk over the lines, each line decided by the first rule that takes it.
// Blocks carry their source text so the view can skip re-rendering blocks that did not change
// while an answer streams in.

export type Block =
  | { kind: "code"; lang: string; code: string }
  | { kind: "heading"; level: 3 | 4 | 5 | 6; text: string }
  | { kind: "rule" }
  | { kind: "quote"; text: string }
  | { kind: "table"; header: string[]; rows: string[][] }
  | { kind: "list"; ordered: boolean; items: string[] }
  | { kind: "paragraph"; text: string };

const FENCE = "```";
const headingPattern = /^(#{1,4})[ \t]+/;
const rulePattern = /^[ \t]*(?:-{3,}|\*{3,}|_{3,})[ \t]*$/;
const quotePattern = /^[ \t]*>/;
const quoteStrip = /^[ \t]*>[ \t]?/;
const listPattern = /^[ \t]*(?:[-*+]|\d+[.)])[ \t]+/;
const orderedPattern = /^[ \t]*\d/;
const closingFence = /^```[ \t]*$/;

/** The cells of a table line: trimmed, one outer "|" off each end, split and trimmed. */
export function splitTableRow(line: string): string[] {
  let row = line.trim();
  if (row.startsWith("|")) row = row.slice(1);
  if (row.endsWith("|")) row = row.slice(0, -1);
  return row.split("|").map((cell) => cell.trim());
}

function skipBlanks(line: string, i: number): number {
  while (i < line.length && (line[i] === " " || line[i] === "\t")) i++;
  return i;
}

/**
 * A row of at least two dash cells, each with optional alignment colons. Read in one pass: the
 * pattern it stands for, with blanks on both sides of an optional "|", takes time quadratic in a
 * run of blanks as a regular expression, and a streaming answer tests its lines at every update.
 */
export function isTableSeparatorRow(line: string): boolean {
  let i = skipBlanks(line, 0);
  if (line[i] === "|") i++;
  i = skipBlanks(line, i);
  let cells = 0;
  for (;;) {
    if (line[i] === ":") i++;
    const dashes = i;
    while (line[i] === "-") i++;
    if (i - dashes < 3) return false;
    if (line[i] === ":") i++;
    i = skipBlanks(line, i);
    cells++;
    if (i === line.length) break;
    if (line[i] !== "|") return false;
    i = skipBlanks(line, i + 1);
    if (i === line.length) break;
  }
  return cells >= 2;
}

function isBlank(line: string): boolean {
  return line.trim() === "";
}

function startsTable(lines: readonly string[], i: number): boolean {
  return lines[i].includes("|") && i + 1 < lines.length && isTableSeparatorRow(lines[i + 1]);
}

/** Whether a line would open any block other than a paragraph (rules 1 to 6). */
function opensBlock(lines: readonly string[], i: number): boolean {
  const line = lines[i];
  return (
    line.startsWith(FENCE) ||
    headingPattern.test(line) ||
    rulePattern.test(line) ||
    quotePattern.test(line) ||
    startsTable(lines, i) ||
    listPattern.test(line)
  );
}

function fenceLanguage(line: string): string {
  const rest = line.slice(FENCE.length);
  const stop = rest.search(/[\s`]/);
  return (stop < 0 ? rest : rest.slice(0, stop)).trim();
}

/**
 * The block being read, open to the lines after it: its text so far is kept as one string (a
 * code block's lines joined by line breaks, a quote's or paragraph's parts by blanks) and its
 * rows or items as a list, so a streamed answer's next update goes on with it.
 */
type OpenBlock =
  | { kind: "code"; lang: string; code: string; lines: number }
  | { kind: "quote" | "paragraph"; text: string }
  | { kind: "table"; header: string[]; rows: string[][]; padding: number }
  | { kind: "list"; ordered: boolean; items: string[] };

/**
 * Where a parse stood before deciding a line: the line and its offset in the text, how many
 * blocks were done, and the open block (for a table or list, with how many rows or items it
 * had: the lists themselves went on growing).
 */
interface ReadPoint {
  line: number;
  offset: number;
  done: number;
  open: OpenBlock | null;
  size: number;
}

function blockOf(open: OpenBlock): Block {
  switch (open.kind) {
    case "code":
      return { kind: "code", lang: open.lang, code: open.code };
    case "quote":
    case "paragraph":
      return { kind: open.kind, text: open.text };
    case "table":
      return { kind: "table", header: open.header, rows: open.rows };
    case "list":
      return { kind: "list", ordered: open.ordered, items: open.items };
  }
}

function pointOf(line: number, offset: number, done: number, open: OpenBlock | null): ReadPoint {
  const size = open?.kind === "table" ? open.rows.length : open?.kind === "list" ? open.items.length : 0;
  return { line, offset, done, open: open && { ...open }, size };
}

/**
 * The open block of `point` as it was then. Its rows or items are the same list as before, cut
 * back to what it had then: copying a table of thousands of rows at every update made the
 * stream's cost grow with the square of its length. So the blocks of the parse this point came
 * from see the lists change (see sameBlock in the view, which never takes such a block for
 * unchanged).
 */
function reopen(point: ReadPoint): OpenBlock | null {
  const open = point.open;
  if (open?.kind === "table") open.rows.length = point.size;
  if (open?.kind === "list") open.items.length = point.size;
  return open && { ...open };
}

/**
 * Reads `lines` (the text's lines from `from.line` on) into `blocks`, going on from `from`.
 * Deciding a line looks at most at the line after it, so where the reading stood before line
 * `keepLine` depends only on the lines up to that one: that point is returned, for the next
 * parse of a text that keeps those lines.
 */
function readLines(lines: readonly string[], from: ReadPoint, blocks: Block[], keepLine: number): ReadPoint {
  let open = reopen(from);
  let i = 0;
  let offset = from.offset;
  let kept = from;
  const next = (count: number) => {
    for (let k = 0; k < count; k++) offset += lines[i++].length + 1;
  };
  const close = () => {
    blocks.push(blockOf(open!));
    open = null;
  };
  const last = keepLine - from.line;
  for (;;) {
    if (i > 0 && i <= last) kept = pointOf(from.line + i, offset, blocks.length, open);
    if (i >= lines.length) break;
    const line = lines[i];

    if (open) {
      switch (open.kind) {
        case "code":
          if (closingFence.test(line)) close();
          else {
            open.code = open.lines++ === 0 ? line : open.code + "\n" + line;
          }
          next(1);
          continue;
        case "quote":
          if (!quotePattern.test(line)) break;
          open.text += " " + line.replace(quoteStrip, "");
          next(1);
          continue;
        case "table": {
          if (!line.includes("|") || isBlank(line)) break;
          // Short rows are padded to the header's width out of an allowance of one empty cell
          // per character of the table's own text: a header of thousands of cells over
          // thousands of one-character rows would otherwise draw their product, hundreds of
          // millions of cells from a few kilobytes. Rows past the allowance show the cells they have.
          open.padding += line.length;
          const cells = splitTableRow(line);
          const missing = open.header.length - cells.length;
          if (missing <= 0) {
            open.rows.push(missing === 0 ? cells : cells.slice(0, open.header.length));
          } else if (missing <= open.padding) {
            open.padding -= missing;
            open.rows.push(open.header.map((_, c) => cells[c] ?? ""));
          } else {
            open.rows.push(cells);
          }
          next(1);
          continue;
        }
        case "list": {
          const m = listPattern.exec(line);
          if (!m) break;
          open.items.push(line.slice(m[0].length));
          next(1);
          continue;
        }
        case "paragraph":
          if (isBlank(line) || opensBlock(lines, i)) break;
          open.text += " " + line;
          next(1);
          continue;
      }
      close();
    }

    if (line.startsWith(FENCE)) {
      open = { kind: "code", lang: fenceLanguage(line), code: "", lines: 0 };
      next(1);
      continue;
    }

    const heading = headingPattern.exec(line);
    if (heading) {
      const level = (heading[1].length + 2) as 3 | 4 | 5 | 6;
      blocks.push({ kind: "heading", level, text: line.slice(heading[0].length) });
      next(1);
      continue;
    }

    if (rulePattern.test(line)) {
      blocks.push({ kind: "rule" });
      next(1);
      continue;
    }

    if (quotePattern.test(line)) {
      open = { kind: "quote", text: line.replace(quoteStrip, "") };
      next(1);
      continue;
    }

    if (startsTable(lines, i)) {
      open = { kind: "table", header: splitTableRow(line), rows: [], padding: line.length + lines[i + 1].length };
      next(2);
      continue;
    }

    const item = listPattern.exec(line);
    if (item) {
      open = { kind: "list", ordered: orderedPattern.test(line), items: [line.slice(item[0].length)] };
      next(1);
      continue;
    }

    if (!isBlank(line)) open = { kind: "paragraph", text: line };
    next(1);
  }
  if (open) close();
  return kept;
}

const firstPoint: ReadPoint = { line: 0, offset: 0, done: 0, open: null, size: 0 };

export function parseBlocks(markdown: string): Block[] {
  const blocks: Block[] = [];
  readLines(markdown.replace(/\r\n/g, "\n").split("\n"), firstPoint, blocks, 0);
  return blocks;
}

/** A parse that the next, longer text of a streaming answer can continue from. */
export interface ParsedMarkdown {
  /** The text parsed, with CRLF made LF. */
  readonly text: string;
  readonly blocks: readonly Block[];
  /** The offset in `text` this parse started reading at: 0, or where it went on from a parse of a shorter text. */
  readonly readFrom: number;
  /** The text as given, and whether it has no carriage return at all (then it is `text`). */
  readonly source: string;
  readonly plain: boolean;
  /** Where to go on from for a longer text (see readLines). */
  readonly resume: ReadPoint;
}

/**
 * Whether `text` starts with `prefix`. The engine compares a cut of the text with the prefix as
 * two whole strings about thirty times faster than startsWith does, which matters when the two
 * are a long answer and its last update.
 */
export function startsWithText(text: string, prefix: string): boolean {
  return text.length >= prefix.length && text.slice(0, prefix.length) === prefix;
}

/** How many of the first blocks stay the same objects while the text only grows at its end. */
export function finalBlocks(parsed: ParsedMarkdown): number {
  return parsed.resume.done;
}

/**
 * The blocks of `markdown`, going on from `previous` when the text only grew at its end (an
 * answer streaming in). Only the previous text's last line can have changed, and deciding a
 * line looks at most at the next one: so the reading goes on from where it stood before the
 * line above that last one, with the block it was reading then, and the blocks done by then
 * are kept as the same objects (their views are not drawn again). Its cost follows what was
 * added, not the answer's length.
 *
 * `grown` says that `markdown` starts with `previous`'s text, as a caller that appends to it
 * knows; without it the two are compared, which takes time in the answer's length at each update.
 * A parse given as `previous` is spent: the rows or items of its last table or list may change
 * (see reopen), so a caller keeps only the latest one.
 */
export function parseMarkdown(
  markdown: string,
  previous: ParsedMarkdown | null = null,
  grown?: boolean,
): ParsedMarkdown {
  if (previous && markdown.length >= previous.source.length && (grown ?? startsWithText(markdown, previous.source))) {
    if (markdown.length === previous.source.length) return previous;
    let added = markdown.slice(previous.source.length);
    const plain = previous.plain && !added.includes("\r");
    let text = markdown;
    if (!plain) {
      // a carriage return left at the end of the last text may now be followed by its line feed
      let before = previous.text;
      if (before.endsWith("\r") && added.startsWith("\n")) before = before.slice(0, -1);
      added = added.replace(/\r\n/g, "\n");
      text = before + added;
    }
    const from = previous.resume;
    const lines = text.slice(from.offset).split("\n");
    const blocks = previous.blocks.slice(0, from.done);
    const resume = readLines(lines, from, blocks, from.line + lines.length - 2);
    return { text, blocks, readFrom: from.offset, source: markdown, plain, resume };
  }
  const plain = !markdown.includes("\r");
  const text = plain ? markdown : markdown.replace(/\r\n/g, "\n");
  const lines = text.split("\n");
  const blocks: Block[] = [];
  const resume = readLines(lines, firstPoint, blocks, lines.length - 2);
  return { text, blocks, readFrom: 0, source: markdown, plain, resume };
}
