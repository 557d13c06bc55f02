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

/** Parses `lines` from line `from` on, which must be where a block may start. */
function parseLines(lines: readonly string[], from: number, blocks: Block[], starts: number[]): void {
  let i = from;
  while (i < lines.length) {
    const line = lines[i];
    if (!isBlank(line)) starts.push(i);

    if (line.startsWith(FENCE)) {
      const lang = fenceLanguage(line);
      const code: string[] = [];
      i++;
      while (i < lines.length && !closingFence.test(lines[i])) code.push(lines[i++]);
      if (i < lines.length) i++; // the closing line
      blocks.push({ kind: "code", lang, code: code.join("\n") });
      continue;
    }

    const heading = headingPattern.exec(line);
    if (heading) {
      const level = (heading[1].length + 2) as 3 | 4 | 5 | 6;
      blocks.push({ kind: "heading", level, text: line.slice(heading[0].length) });
      i++;
      continue;
    }

    if (rulePattern.test(line)) {
      blocks.push({ kind: "rule" });
      i++;
      continue;
    }

    if (quotePattern.test(line)) {
      const parts: string[] = [];
      while (i < lines.length && quotePattern.test(lines[i])) parts.push(lines[i++].replace(quoteStrip, ""));
      blocks.push({ kind: "quote", text: parts.join(" ") });
      continue;
    }

    if (startsTable(lines, i)) {
      const header = splitTableRow(line);
      const rows: string[][] = [];
      // Short rows are padded to the header's width out of an allowance of one empty cell per
      // character of the table's own text: a header of thousands of cells over thousands of
      // one-character rows would otherwise draw their product, hundreds of millions of cells
      // from a few kilobytes. Rows past the allowance show the cells they have.
      let padding = line.length + lines[i + 1].length;
      i += 2;
      while (i < lines.length && lines[i].includes("|") && !isBlank(lines[i])) {
        padding += lines[i].length;
        const cells = splitTableRow(lines[i++]);
        const missing = header.length - cells.length;
        if (missing <= 0) {
          rows.push(missing === 0 ? cells : cells.slice(0, header.length));
        } else if (missing <= padding) {
          padding -= missing;
          rows.push(header.map((_, c) => cells[c] ?? ""));
        } else {
          rows.push(cells);
        }
      }
      blocks.push({ kind: "table", header, rows });
      continue;
    }

    if (listPattern.test(line)) {
      const ordered = orderedPattern.test(line);
      const items: string[] = [];
      for (
        let m = listPattern.exec(lines[i]);
        m && i < lines.length;
        m = i < lines.length ? listPattern.exec(lines[i]) : null
      ) {
        items.push(lines[i].slice(m[0].length));
        i++;
      }
      blocks.push({ kind: "list", ordered, items });
      continue;
    }

    if (isBlank(line)) {
      i++;
      continue;
    }

    const parts = [line];
    i++;
    while (i < lines.length && !isBlank(lines[i]) && !opensBlock(lines, i)) parts.push(lines[i++]);
    blocks.push({ kind: "paragraph", text: parts.join(" ") });
  }
}

export function parseBlocks(markdown: string): Block[] {
  const blocks: Block[] = [];
  parseLines(markdown.replace(/\r\n/g, "\n").split("\n"), 0, blocks, []);
  return blocks;
}

/** A parse that the next, longer text of a streaming answer can continue from. */
export interface ParsedMarkdown {
  /** The text parsed, with CRLF made LF. */
  readonly text: string;
  readonly blocks: readonly Block[];
  /** Per block, the line it starts on and that line's offset in `text`. */
  readonly starts: readonly { line: number; offset: number }[];
  /** The number of line breaks in `text`. */
  readonly breaks: number;
}

function countBreaks(text: string, from = 0): number {
  let n = 0;
  for (let at = text.indexOf("\n", from); at >= 0; at = text.indexOf("\n", at + 1)) n++;
  return n;
}

function withOffsets(
  text: string,
  fromLine: number,
  fromOffset: number,
  lineStarts: readonly number[],
): { line: number; offset: number }[] {
  // `lineStarts` are line numbers counted from `fromLine`; walk the text once to find offsets.
  const out: { line: number; offset: number }[] = [];
  let line = fromLine;
  let offset = fromOffset;
  for (const start of lineStarts) {
    while (line < start) {
      offset = text.indexOf("\n", offset) + 1;
      line++;
    }
    out.push({ line, offset });
  }
  return out;
}

/**
 * The block a longer text's parse restarts at (-1 for the first): the last one that starts two
 * or more lines above the text's last line, the only line that can have grown.
 */
function restartBlock(parsed: ParsedMarkdown): number {
  let restart = parsed.starts.length - 1;
  while (restart >= 0 && parsed.starts[restart].line > parsed.breaks - 2) restart--;
  return restart;
}

/** How many of the first blocks stay the same objects while the text only grows at its end. */
export function finalBlocks(parsed: ParsedMarkdown): number {
  return Math.max(0, restartBlock(parsed));
}

/**
 * The blocks of `markdown`, re-using `previous` when the text only grew at its end (an answer
 * streaming in). Only the previous text's last line can have changed, and where a block ends
 * is decided by its own lines and the one after it. So the blocks before the last one that
 * starts two or more lines above that last line are final: they are kept as the same objects
 * (their views are not drawn again), and the parse restarts at that block, so its cost follows
 * the tail of the answer, not its length.
 */
export function parseMarkdown(markdown: string, previous: ParsedMarkdown | null = null): ParsedMarkdown {
  const text = markdown.includes("\r") ? markdown.replace(/\r\n/g, "\n") : markdown;
  if (previous && text.startsWith(previous.text)) {
    if (text.length === previous.text.length) return previous;
    const restart = restartBlock(previous);
    if (restart >= 0) {
      const from = previous.starts[restart];
      const tailStarts: number[] = [];
      const tailBlocks: Block[] = [];
      parseLines(text.slice(from.offset).split("\n"), 0, tailBlocks, tailStarts);
      return {
        text,
        // one copy each: the lists are as long as the answer, and this runs at every update
        blocks: previous.blocks.slice(0, restart).concat(tailBlocks),
        starts: previous.starts.slice(0, restart).concat(
          withOffsets(
            text,
            from.line,
            from.offset,
            tailStarts.map((l) => l + from.line),
          ),
        ),
        breaks: previous.breaks + countBreaks(text, previous.text.length),
      };
    }
  }
  const lines = text.split("\n");
  const blocks: Block[] = [];
  const starts: number[] = [];
  parseLines(lines, 0, blocks, starts);
  return { text, blocks, starts: withOffsets(text, 0, 0, starts), breaks: lines.length - 1 };
}
