// Unified diffs as the Diff mode shows them, and the paths of git's porcelain status.
import type { DiffLine } from "../model/types";

export interface ParsedDiff {
  lines: DiffLine[];
  additions: number;
  deletions: number;
}

const hunkHeader = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

/**
 * Parses `git diff` output. A hunk's header says how many old and new lines it holds, so a
 * line inside a hunk is read by its first character whatever follows: a removed "-- x" (which
 * stands as "--- x") or an added "++ x" is a change, not a file header. Outside hunks only "@@"
 * headers count; file headers, mode, rename and binary notices are passed over.
 */
export function parseUnifiedDiff(text: string): ParsedDiff {
  const lines: DiffLine[] = [];
  let additions = 0;
  let deletions = 0;
  let oldNum = 0;
  let newNum = 0;
  let oldLeft = 0;
  let newLeft = 0;
  for (const raw of text.split("\n")) {
    const inHunk = oldLeft > 0 || newLeft > 0;
    if (!inHunk || raw.startsWith("@@ -")) {
      const m = hunkHeader.exec(raw);
      if (m) {
        oldNum = Number(m[1]);
        newNum = Number(m[3]);
        oldLeft = m[2] === undefined ? 1 : Number(m[2]);
        newLeft = m[4] === undefined ? 1 : Number(m[4]);
        lines.push({ type: "hunk", text: raw });
      }
      // A hunk whose counts were short: the next file's header ends it.
      if (inHunk && !m) oldLeft = newLeft = 0;
      continue;
    }
    if (raw.startsWith("diff --git ")) {
      oldLeft = newLeft = 0;
      continue;
    }
    const sign = raw[0];
    if (sign === "+") {
      lines.push({ type: "add", newNum: newNum++, text: raw.slice(1) });
      additions++;
      newLeft--;
    } else if (sign === "-") {
      lines.push({ type: "del", oldNum: oldNum++, text: raw.slice(1) });
      deletions++;
      oldLeft--;
    } else if (sign === " ") {
      lines.push({ type: "context", oldNum: oldNum++, newNum: newNum++, text: raw.slice(1) });
      oldLeft--;
      newLeft--;
    }
    // "\ No newline at end of file" and empty lines carry no line of the file.
  }
  return { lines, additions, deletions };
}

/** Reads a path as git prints it: plain, or in double quotes with C escapes of UTF-8 bytes. */
export function unquoteGitPath(path: string): string {
  if (path.length < 2 || !path.startsWith('"') || !path.endsWith('"')) return path;
  const body = path.slice(1, -1);
  const bytes: number[] = [];
  const simple: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, "\\": 92 };
  const encoder = new TextEncoder();
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (ch !== "\\") {
      const code = body.codePointAt(i) as number;
      const units = code > 0xffff ? 2 : 1;
      bytes.push(...encoder.encode(body.slice(i, i + units)));
      i += units - 1;
      continue;
    }
    const next = body[i + 1] ?? "";
    if (/[0-7]/.test(next)) {
      const octal = body.slice(i + 1, i + 4);
      bytes.push(parseInt(octal, 8) & 0xff);
      i += 3;
    } else if (next in simple) {
      bytes.push(simple[next]);
      i += 1;
    } else {
      bytes.push(92);
    }
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/** The paths of one porcelain status entry: a rename "old -> new" names both. */
export interface GitEntryPaths {
  path: string;
  from?: string;
}

function splitQuoted(text: string): [string, string] | null {
  // The first path ends at the quote that closes it; escaped quotes do not.
  for (let i = 1; i < text.length; i++) {
    if (text[i] === "\\") {
      i++;
      continue;
    }
    if (text[i] === '"') return [text.slice(0, i + 1), text.slice(i + 1)];
  }
  return null;
}

export function gitEntryPaths(statusPath: string): GitEntryPaths {
  const arrow = " -> ";
  let first = statusPath;
  let rest: string | null = null;
  if (statusPath.startsWith('"')) {
    const split = splitQuoted(statusPath);
    if (split && split[1].startsWith(arrow)) {
      first = split[0];
      rest = split[1].slice(arrow.length);
    }
  } else {
    const at = statusPath.indexOf(arrow);
    if (at >= 0) {
      first = statusPath.slice(0, at);
      rest = statusPath.slice(at + arrow.length);
    }
  }
  if (rest === null) return { path: unquoteGitPath(first) };
  return { path: unquoteGitPath(rest), from: unquoteGitPath(first) };
}

/**
 * A pathspec that git reads from the repository's top, whatever folder it runs in: porcelain
 * paths are relative to the top, while `git diff -- path` would read them from the folder.
 */
export function topPathspec(path: string): string {
  return `:(top,literal)${path}`;
}

/** A status path as a person reads it: unquoted, a rename as "old -> new". */
export function displayGitPath(statusPath: string): string {
  const { path, from } = gitEntryPaths(statusPath);
  return from === undefined ? path : `${from} -> ${path}`;
}
