import { agentFileTabId, fileLangOf } from "../../model/format";
import type { DiffLine, FileTab } from "../../model/types";
import { agentDiffLineLimit, lcsCellLimit } from "./definitions";

export interface LineOp {
  type: "context" | "del" | "add";
  oldIdx?: number;
  newIdx?: number;
}

export interface LineDiff {
  lines: DiffLine[];
  additions: number;
  deletions: number;
}

function positionalOps(a: readonly string[], b: readonly string[]): LineOp[] {
  const ops: LineOp[] = [];
  const longer = Math.max(a.length, b.length);
  for (let v = 0; v < longer; v++) {
    if (v < a.length && v < b.length && a[v] === b[v]) {
      ops.push({ type: "context", oldIdx: v, newIdx: v });
    } else {
      if (v < a.length) ops.push({ type: "del", oldIdx: v });
      if (v < b.length) ops.push({ type: "add", newIdx: v });
    }
  }
  return ops;
}

/**
 * The shortest edit script by the greedy O(ND) walk over diagonals, or null when it needs more
 * than `maxEdits` edits. Its cost follows the number of changes, not the files' sizes, so two
 * long files that differ in a few lines compare as cheaply as two short ones. Each round's
 * frontier is kept ((D + 1)² numbers in all) to walk the path back.
 */
function myersLineOps(a: readonly string[], b: readonly string[], maxEdits: number): LineOp[] | null {
  const n = a.length;
  const m = b.length;
  const offset = maxEdits + 1;
  const v = new Int32Array(2 * offset + 1);
  const rounds: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= maxEdits && found < 0; d++) {
    for (let k = -d; k <= d; k += 2) {
      // Down (an insertion) from the diagonal above, else right (a deletion) from the one below;
      // on a tie the deletion wins, so a change reads as its removed lines, then its added ones.
      let x =
        k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) found = d;
    }
    rounds.push(v.slice(offset - d, offset + d + 1));
  }
  if (found < 0) return null;

  const reversed: LineOp[] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const prev = rounds[d - 1];
    const at = (k: number) => prev[k + d - 1];
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const prevK = down ? k + 1 : k - 1;
    const prevX = at(prevK);
    const prevY = prevX - prevK;
    while (x > (down ? prevX : prevX + 1) && y > (down ? prevY + 1 : prevY)) {
      x--;
      y--;
      reversed.push({ type: "context", oldIdx: x, newIdx: y });
    }
    if (down) reversed.push({ type: "add", newIdx: --y });
    else reversed.push({ type: "del", oldIdx: --x });
  }
  while (x > 0 && y > 0) {
    x--;
    y--;
    reversed.push({ type: "context", oldIdx: x, newIdx: y });
  }
  return reversed.reverse();
}

/**
 * Line operations turning `a` into `b`: a longest-common-subsequence walk while its table stays
 * within the cell limit; past it, the shortest edit script as long as the frontiers it keeps
 * stay within the same limit (up to 1,999 changed lines, whatever the files' sizes),
 * and only past that a plain position-by-position comparison that stays cheap. Comparing large
 * files by position alone showed a few inserted lines as the whole rest of the file changed.
 */
export function lcsLineOps(a: readonly string[], b: readonly string[]): LineOp[] {
  const ops: LineOp[] = [];
  if (a.length === 0) return b.map((_, newIdx) => ({ type: "add", newIdx }));
  if (b.length === 0) return a.map((_, oldIdx) => ({ type: "del", oldIdx }));

  if (a.length * b.length > lcsCellLimit) {
    const maxEdits = Math.min(a.length + b.length, Math.floor(Math.sqrt(lcsCellLimit)) - 1);
    return myersLineOps(a, b, maxEdits) ?? positionalOps(a, b);
  }

  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }

  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      ops.push({ type: "context", oldIdx: i++, newIdx: j++ });
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      ops.push({ type: "del", oldIdx: i++ });
    } else {
      ops.push({ type: "add", newIdx: j++ });
    }
  }
  while (i < a.length) ops.push({ type: "del", oldIdx: i++ });
  while (j < b.length) ops.push({ type: "add", newIdx: j++ });
  return ops;
}

export function computeLineDiff(oldText: string, newText: string): LineDiff {
  const oldLines = oldText === "" ? [] : oldText.split("\n");
  const newLines = newText.split("\n");

  let p = 0;
  while (p < oldLines.length && p < newLines.length && oldLines[p] === newLines[p]) p++;
  let oldEnd = oldLines.length;
  let newEnd = newLines.length;
  while (oldEnd > p && newEnd > p && oldLines[oldEnd - 1] === newLines[newEnd - 1]) {
    oldEnd--;
    newEnd--;
  }

  const lines: DiffLine[] = [];
  let additions = 0;
  let deletions = 0;
  for (let i = 0; i < p; i++) lines.push({ type: "context", oldNum: i + 1, newNum: i + 1, text: newLines[i] });
  for (const op of lcsLineOps(oldLines.slice(p, oldEnd), newLines.slice(p, newEnd))) {
    if (op.type === "context") {
      lines.push({
        type: "context",
        oldNum: p + op.oldIdx! + 1,
        newNum: p + op.newIdx! + 1,
        text: newLines[p + op.newIdx!],
      });
    } else if (op.type === "del") {
      lines.push({ type: "del", oldNum: p + op.oldIdx! + 1, text: oldLines[p + op.oldIdx!] });
      deletions++;
    } else {
      lines.push({ type: "add", newNum: p + op.newIdx! + 1, text: newLines[p + op.newIdx!] });
      additions++;
    }
  }
  for (let k = 0; oldEnd + k < oldLines.length; k++) {
    lines.push({ type: "context", oldNum: oldEnd + k + 1, newNum: newEnd + k + 1, text: newLines[newEnd + k] });
  }
  return { lines, additions, deletions };
}

/** The workbench tab of a file the agent wrote; the same path always gives the same id. */
export function buildFileTab(name: string, path: string, oldText: string, newText: string): FileTab {
  const diff = computeLineDiff(oldText, newText);
  return {
    id: agentFileTabId(path),
    name,
    path,
    lang: fileLangOf(name),
    content: newText,
    diffLines: diff.lines.slice(0, agentDiffLineLimit),
    additions: diff.additions,
    deletions: diff.deletions,
  };
}
