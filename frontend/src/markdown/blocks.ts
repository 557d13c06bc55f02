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
const separatorPattern = /^[ \t]*\|?[ \t]*:?-{3,}:?[ \t]*(?:\|[ \t]*:?-{3,}:?[ \t]*)+\|?[ \t]*$/;
const closingFence = /^```[ \t]*$/;

/** The cells of a table line: trimmed, one outer "|" off each end, split and trimmed. */
export function splitTableRow(line: string): string[] {
  let row = line.trim();
  if (row.startsWith("|")) row = row.slice(1);
  if (row.endsWith("|")) row = row.slice(0, -1);
  return row.split("|").map((cell) => cell.trim());
}

/** A row of at least two dash cells, each with optional alignment colons. */
export function isTableSeparatorRow(line: string): boolean {
  return separatorPattern.test(line);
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

export function parseBlocks(markdown: string): Block[] {
  const lines = markdown.replace(/\r\n/g, "\n").split("\n");
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];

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
      i += 2;
      while (i < lines.length && lines[i].includes("|") && !isBlank(lines[i])) {
        const cells = splitTableRow(lines[i++]);
        rows.push(header.map((_, c) => cells[c] ?? ""));
      }
      blocks.push({ kind: "table", header, rows });
      continue;
    }

    if (listPattern.test(line)) {
      const ordered = orderedPattern.test(line);
      const items: string[] = [];
      for (let m = listPattern.exec(lines[i]); m && i < lines.length; m = i < lines.length ? listPattern.exec(lines[i]) : null) {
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
  return blocks;
}
