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

/** A number at least the square root of `n`, a power of two: the scale of the search's cut-offs. */
function roughSqrt(n: number): number {
  let r = 1;
  for (; n > 0; n = Math.floor(n / 4)) r *= 2;
  return r;
}

/** Past this many rounds of one split, the search takes the furthest path reached so far. */
const leastMaxCost = 256;
/** A diagonal run longer than this counts as a good match that the search may split at early. */
const snakeLength = 20;
/** The rounds before a good run may end a split early. */
const heuristicMinCost = 256;
/** How far ahead of its cost a path must be to end a split early. */
const heuristicFactor = 4;
/** How many lines around a too-frequent line are looked at to decide whether it is dropped. */
const frequentScanWindow = 100;
/** A line that appears this often on the other side (or the side's square root) never anchors. */
const frequentMatchCap = 1024;
const unreached = 0x7fffffff;

/** Where a box is cut in two, and whether each half must still be diffed minimally. */
interface Split {
  i1: number;
  i2: number;
  minLow: boolean;
  minHigh: boolean;
}

/**
 * Cuts the box a[off1, lim1) × b[off2, lim2) at the middle of a shortest edit path, searched
 * from both ends at once (the "middle snake"), in space linear in the box's sides. When the
 * search grows costly it settles for a path that is nearly as short: one well ahead of its cost
 * with a long run of equal lines behind it, or past `maxCost` rounds the furthest one reached.
 */
function splitBox(
  a: Int32Array,
  off1: number,
  lim1: number,
  b: Int32Array,
  off2: number,
  lim2: number,
  fwd: Int32Array,
  bwd: Int32Array,
  base: number,
  needMin: boolean,
  maxCost: number,
  split: Split,
): void {
  const dmin = off1 - lim2;
  const dmax = lim1 - off2;
  const fmid = off1 - off2;
  const bmid = lim1 - lim2;
  const odd = ((fmid - bmid) & 1) !== 0;
  let fmin = fmid;
  let fmax = fmid;
  let bmin = bmid;
  let bmax = bmid;
  fwd[base + fmid] = off1;
  bwd[base + bmid] = lim1;

  for (let cost = 1; ; cost++) {
    let gotSnake = false;

    // Widen the forward frontier by one diagonal on each side that stays within the box.
    if (fmin > dmin) fwd[base + --fmin - 1] = -1;
    else ++fmin;
    if (fmax < dmax) fwd[base + ++fmax + 1] = -1;
    else --fmax;
    // (k is the diagonal d's place in the arrays, base + d)
    for (let k = base + fmax, stop = base + fmin; k >= stop; k -= 2) {
      const below = fwd[k - 1];
      const above = fwd[k + 1];
      let i1 = below >= above ? below + 1 : above;
      const from = i1;
      let i2 = i1 - (k - base);
      while (i1 < lim1 && i2 < lim2 && a[i1] === b[i2]) {
        i1++;
        i2++;
      }
      if (i1 - from > snakeLength) gotSnake = true;
      fwd[k] = i1;
      if (odd && bmin <= k - base && k - base <= bmax && bwd[k] <= i1) {
        split.i1 = i1;
        split.i2 = i2;
        split.minLow = split.minHigh = true;
        return;
      }
    }

    if (bmin > dmin) bwd[base + --bmin - 1] = unreached;
    else ++bmin;
    if (bmax < dmax) bwd[base + ++bmax + 1] = unreached;
    else --bmax;
    for (let k = base + bmax, stop = base + bmin; k >= stop; k -= 2) {
      const below = bwd[k - 1];
      const above = bwd[k + 1];
      let i1 = below < above ? below : above - 1;
      const from = i1;
      let i2 = i1 - (k - base);
      while (i1 > off1 && i2 > off2 && a[i1 - 1] === b[i2 - 1]) {
        i1--;
        i2--;
      }
      if (from - i1 > snakeLength) gotSnake = true;
      bwd[k] = i1;
      if (!odd && fmin <= k - base && k - base <= fmax && i1 <= fwd[k]) {
        split.i1 = i1;
        split.i2 = i2;
        split.minLow = split.minHigh = true;
        return;
      }
    }

    if (needMin) continue;

    // A path far ahead of what it cost (its progress less its distance from the middle
    // diagonal), ending in a long run of equal lines, is taken as the cut: what lies on its
    // side of it is not searched minimally again.
    if (gotSnake && cost > heuristicMinCost) {
      let best = 0;
      for (let d = fmax; d >= fmin; d -= 2) {
        const i1 = fwd[base + d];
        const i2 = i1 - d;
        const v = i1 - off1 + (i2 - off2) - Math.abs(d - fmid);
        if (
          v > heuristicFactor * cost &&
          v > best &&
          off1 + snakeLength <= i1 &&
          i1 < lim1 &&
          off2 + snakeLength <= i2 &&
          i2 < lim2 &&
          runsBack(a, b, i1, i2)
        ) {
          best = v;
          split.i1 = i1;
          split.i2 = i2;
        }
      }
      if (best > 0) {
        split.minLow = true;
        split.minHigh = false;
        return;
      }
      for (let d = bmax; d >= bmin; d -= 2) {
        const i1 = bwd[base + d];
        const i2 = i1 - d;
        const v = lim1 - i1 + (lim2 - i2) - Math.abs(d - bmid);
        if (
          v > heuristicFactor * cost &&
          v > best &&
          off1 < i1 &&
          i1 <= lim1 - snakeLength &&
          off2 < i2 &&
          i2 <= lim2 - snakeLength &&
          runsAhead(a, b, i1, i2)
        ) {
          best = v;
          split.i1 = i1;
          split.i2 = i2;
        }
      }
      if (best > 0) {
        split.minLow = false;
        split.minHigh = true;
        return;
      }
    }

    // Too costly: cut at the furthest point either search reached, by lines covered.
    if (cost >= maxCost) {
      let fbest = -1;
      let fbest1 = -1;
      for (let d = fmax; d >= fmin; d -= 2) {
        let i1 = Math.min(fwd[base + d], lim1);
        let i2 = i1 - d;
        if (lim2 < i2) {
          i1 = lim2 + d;
          i2 = lim2;
        }
        if (fbest < i1 + i2) {
          fbest = i1 + i2;
          fbest1 = i1;
        }
      }
      let bbest = unreached;
      let bbest1 = unreached;
      for (let d = bmax; d >= bmin; d -= 2) {
        let i1 = Math.max(off1, bwd[base + d]);
        let i2 = i1 - d;
        if (i2 < off2) {
          i1 = off2 + d;
          i2 = off2;
        }
        if (i1 + i2 < bbest) {
          bbest = i1 + i2;
          bbest1 = i1;
        }
      }
      if (lim1 + lim2 - bbest < fbest - (off1 + off2)) {
        split.i1 = fbest1;
        split.i2 = fbest - fbest1;
        split.minLow = true;
        split.minHigh = false;
      } else {
        split.i1 = bbest1;
        split.i2 = bbest - bbest1;
        split.minLow = false;
        split.minHigh = true;
      }
      return;
    }
  }
}

/** Whether the `snakeLength` lines before (i1, i2) are equal on both sides. */
function runsBack(a: Int32Array, b: Int32Array, i1: number, i2: number): boolean {
  for (let k = 1; k <= snakeLength; k++) if (a[i1 - k] !== b[i2 - k]) return false;
  return true;
}

/** Whether the `snakeLength` lines from (i1, i2) on are equal on both sides. */
function runsAhead(a: Int32Array, b: Int32Array, i1: number, i2: number): boolean {
  for (let k = 0; k < snakeLength; k++) if (a[i1 + k] !== b[i2 + k]) return false;
  return true;
}

/**
 * Whether a too-frequent line at `i` is dropped before the search: when it sits among lines
 * that match nothing on the other side (within `frequentScanWindow` each way), and such lines
 * are more than a quarter of that run. Frequent lines (blank lines, braces) matched anywhere
 * would otherwise make the search wander, and inside a rewritten region they anchor nothing.
 */
function dropsFrequent(kinds: Uint8Array, i: number, start: number, end: number): boolean {
  const s = Math.max(start, i - frequentScanWindow);
  const e = Math.min(end, i + frequentScanWindow);
  let unmatched = 0;
  let frequent = 1;
  for (let r = 1; i - r >= s; r++) {
    if (kinds[i - r] === 0) unmatched++;
    else if (kinds[i - r] === 2) frequent++;
    else break;
  }
  if (unmatched === 0) return false;
  let unmatchedAfter = 0;
  let frequentAfter = 1;
  for (let r = 1; i + r <= e; r++) {
    if (kinds[i + r] === 0) unmatchedAfter++;
    else if (kinds[i + r] === 2) frequentAfter++;
    else break;
  }
  if (unmatchedAfter === 0) return false;
  const run = frequent + frequentAfter;
  return run * 4 < run + unmatched + unmatchedAfter;
}

/**
 * Lines of ids[from, end) that take part in the search, as indexes from `from`, after marking
 * in `changed` those that match nothing on the other side (`otherCounts`), and the too-frequent
 * ones among them. How often a line is too often follows the whole file's length (`lines`).
 */
function searchedLines(
  ids: Int32Array,
  from: number,
  end: number,
  lines: number,
  otherCounts: Int32Array,
  changed: Uint8Array,
): Int32Array {
  const n = end - from;
  const cap = Math.min(frequentMatchCap, roughSqrt(lines));
  const kinds = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    const matches = otherCounts[ids[from + i]];
    kinds[i] = matches === 0 ? 0 : matches >= cap ? 2 : 1;
  }
  const kept = new Int32Array(n);
  let count = 0;
  for (let i = 0; i < n; i++) {
    if (kinds[i] === 1 || (kinds[i] === 2 && !dropsFrequent(kinds, i, 0, n - 1))) kept[count++] = i;
    else changed[i] = 1;
  }
  return kept.subarray(0, count);
}

/**
 * Which lines of a[from, endA) and of b[from, endB) the edit from one to the other removes and
 * adds (indexes from `from`): Myers' search divided at the middle snake, with the cut-offs that
 * keep a long or much-changed pair's cost near linear while its result stays close to the
 * shortest. How often a line appears is counted over the whole of `a` and `b`, so their common
 * start and end count too, as they do for git.
 */
function changedLines(
  a: readonly string[],
  b: readonly string[],
  from = 0,
  endA = a.length,
  endB = b.length,
): [Uint8Array, Uint8Array] {
  const classes = new Map<string, number>();
  const idsOf = (lines: readonly string[]) => {
    const ids = new Int32Array(lines.length);
    for (let i = 0; i < lines.length; i++) {
      let id = classes.get(lines[i]);
      if (id === undefined) classes.set(lines[i], (id = classes.size));
      ids[i] = id;
    }
    return ids;
  };
  const idsA = idsOf(a);
  const idsB = idsOf(b);
  const countsA = new Int32Array(classes.size);
  const countsB = new Int32Array(classes.size);
  for (const id of idsA) countsA[id]++;
  for (const id of idsB) countsB[id]++;

  const changedA = new Uint8Array(endA - from);
  const changedB = new Uint8Array(endB - from);
  const keptA = searchedLines(idsA, from, endA, a.length, countsB, changedA);
  const keptB = searchedLines(idsB, from, endB, b.length, countsA, changedB);
  const ha = keptA.map((i) => idsA[from + i]);
  const hb = keptB.map((i) => idsB[from + i]);
  const n1 = ha.length;
  const n2 = hb.length;
  const fwd = new Int32Array(n1 + n2 + 3);
  const bwd = new Int32Array(n1 + n2 + 3);
  const base = n2 + 1;
  const maxCost = Math.max(leastMaxCost, roughSqrt(n1 + n2 + 3));
  const split: Split = { i1: 0, i2: 0, minLow: false, minHigh: false };

  // Boxes still to compare (off1, lim1, off2, lim2, minimal), on a stack rather than by recursion:
  // a long file can be cut many times over.
  const stack: number[] = [0, n1, 0, n2, 0];
  while (stack.length > 0) {
    const needMin = stack.pop() === 1;
    let lim2 = stack.pop()!;
    let off2 = stack.pop()!;
    let lim1 = stack.pop()!;
    let off1 = stack.pop()!;
    while (off1 < lim1 && off2 < lim2 && ha[off1] === hb[off2]) {
      off1++;
      off2++;
    }
    while (off1 < lim1 && off2 < lim2 && ha[lim1 - 1] === hb[lim2 - 1]) {
      lim1--;
      lim2--;
    }
    if (off1 === lim1) {
      for (let k = off2; k < lim2; k++) changedB[keptB[k]] = 1;
    } else if (off2 === lim2) {
      for (let k = off1; k < lim1; k++) changedA[keptA[k]] = 1;
    } else {
      splitBox(ha, off1, lim1, hb, off2, lim2, fwd, bwd, base, needMin, maxCost, split);
      const { i1, i2, minLow, minHigh } = split;
      stack.push(i1, lim1, i2, lim2, minHigh ? 1 : 0, off1, i1, off2, i2, minLow ? 1 : 0);
    }
  }
  return [changedA, changedB];
}

/** The operations that `changedLines` marks: per change, its removed lines before its added ones. */
function opsOfChanges(changedA: Uint8Array, changedB: Uint8Array): LineOp[] {
  const ops: LineOp[] = [];
  let i = 0;
  let j = 0;
  while (i < changedA.length || j < changedB.length) {
    if (i < changedA.length && changedA[i]) ops.push({ type: "del", oldIdx: i++ });
    else if (j < changedB.length && changedB[j]) ops.push({ type: "add", newIdx: j++ });
    else ops.push({ type: "context", oldIdx: i++, newIdx: j++ });
  }
  return ops;
}

/**
 * Line operations turning `a` into `b`: a longest-common-subsequence walk while its table stays
 * within the cell limit, else the divided search of `changedLines`, whose cost follows the
 * files' sizes and the changes between them without a bound on either. (A bounded search that
 * fell back to comparing by position showed a few inserted lines as the whole rest of the file
 * changed.)
 */
export function lcsLineOps(a: readonly string[], b: readonly string[]): LineOp[] {
  const ops: LineOp[] = [];
  if (a.length === 0) return b.map((_, newIdx) => ({ type: "add", newIdx }));
  if (b.length === 0) return a.map((_, oldIdx) => ({ type: "del", oldIdx }));

  if (a.length * b.length > lcsCellLimit) return opsOfChanges(...changedLines(a, b));

  const suffixLcs = suffixLcsLengths(a, b);
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      ops.push({ type: "context", oldIdx: i++, newIdx: j++ });
    } else if (suffixLcs(i + 1, j) >= suffixLcs(i, j + 1)) {
      ops.push({ type: "del", oldIdx: i++ });
    } else {
      ops.push({ type: "add", newIdx: j++ });
    }
  }
  while (i < a.length) ops.push({ type: "del", oldIdx: i++ });
  while (j < b.length) ops.push({ type: "add", newIdx: j++ });
  return ops;
}

function popcount(x: number): number {
  x -= (x >>> 1) & 0x55555555;
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  return (Math.imul((x + (x >>> 4)) & 0x0f0f0f0f, 0x01010101) >>> 24) & 0xff;
}

/**
 * The lengths of the longest common subsequences of the suffixes a[i..] and b[j..], as a
 * lookup of (i, j). They are what a table of one cell per pair of lines holds, but computed 32
 * cells at a time: along the longer side each row of that table only ever steps down by one
 * or stays, so a row is a bit per cell (set where it stays), and a line of the other side turns
 * one row into the next by one addition over the row's words. A full table of 4 million cells
 * took 60 ms, longer than git takes for a whole file.
 */
function suffixLcsLengths(a: readonly string[], b: readonly string[]): (i: number, j: number) => number {
  const swap = a.length > b.length;
  // `across` is the longer side, laid out backwards along the bits; `down` the other, a row per line
  const across = swap ? a : b;
  const down = swap ? b : a;
  const n = down.length;
  const m = across.length;
  const words = (m + 31) >>> 5;
  const masks = new Map<string, Uint32Array>();
  for (let k = 0; k < m; k++) {
    const line = across[m - 1 - k];
    let mask = masks.get(line);
    if (!mask) masks.set(line, (mask = new Uint32Array(words)));
    mask[k >>> 5] |= 1 << (k & 31);
  }
  // rows[r]: the row after the last r lines of `down`; ones[r]: its set bits before each word
  const rows = new Uint32Array((n + 1) * words).fill(0xffffffff, 0, words);
  const ones = new Int32Array((n + 1) * (words + 1));
  for (let r = 0; r <= n; r++) {
    const at = r * words;
    if (r > 0) {
      const mask = masks.get(down[n - r]);
      if (!mask) rows.copyWithin(at, at - words, at);
      else {
        let carry = 0;
        for (let w = 0; w < words; w++) {
          const v = rows[at - words + w];
          const sum = v + ((v & mask[w]) >>> 0) + carry;
          carry = sum > 0xffffffff ? 1 : 0;
          rows[at + w] = (sum | (v & ~mask[w])) >>> 0;
        }
      }
    }
    const sums = r * (words + 1);
    for (let w = 0; w < words; w++) ones[sums + w + 1] = ones[sums + w] + popcount(rows[at + w]);
  }
  // the common length of the last r lines of `down` and the last q of `across`: the unset bits below q
  const lcs = (r: number, q: number) => {
    const w = q >>> 5;
    const bits = q & 31;
    const set = ones[r * (words + 1) + w] + (bits ? popcount(rows[r * words + w] & ((1 << bits) - 1)) : 0);
    return q - set;
  };
  return swap ? (i, j) => lcs(b.length - j, a.length - i) : (i, j) => lcs(a.length - i, b.length - j);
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
  const ops =
    (oldEnd - p) * (newEnd - p) > lcsCellLimit
      ? opsOfChanges(...changedLines(oldLines, newLines, p, oldEnd, newEnd))
      : lcsLineOps(oldLines.slice(p, oldEnd), newLines.slice(p, newEnd));
  for (const op of ops) {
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
