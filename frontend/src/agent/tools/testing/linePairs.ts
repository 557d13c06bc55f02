// Pairs of texts for comparing the line diff with git's: an old text of code-like lines (with
// the blank lines and braces that repeat in real files) and a new one made from it by a seeded
// number of edits, from a few lines to a rewrite. Shared by the diff's test and its bench.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** A seeded generator of numbers in [0, 1). */
export function seededRandom(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const frequent = ["", "}", "  }", "    return;", "  },", "});", "    break;", "// ---"];

/** A line as files have them: mostly distinct, some repeating often, a few from a small set. */
function makeLine(random: () => number, tag: string): string {
  const r = random();
  if (r < 0.18) return frequent[Math.floor(random() * frequent.length)];
  if (r < 0.3) return `  import { item${Math.floor(random() * 40)} } from "./common";`;
  return `  const ${tag}${Math.floor(random() * 1e9).toString(36)} = compute(${Math.floor(random() * 1000)});`;
}

/**
 * The lines of a seeded pair: the old text has up to `maxLines` lines; the new one comes from
 * edits (blocks removed, inserted, replaced, moved) whose number ranges from none to about as
 * many as the lines.
 */
export function linePair(seed: number, maxLines: number): { a: string[]; b: string[] } {
  const random = seededRandom(seed);
  const n = Math.floor(random() * (maxLines + 1));
  const a = Array.from({ length: n }, () => makeLine(random, "v"));
  const b = a.slice();
  // edits from 0 to about n, spread over several orders of magnitude
  const edits = Math.floor(Math.pow(Math.max(n, 1), random()) * random());
  for (let e = 0; e < edits && b.length > 0; e++) {
    const at = Math.floor(random() * b.length);
    const len = 1 + Math.floor(Math.pow(random(), 3) * 20);
    const kind = random();
    if (kind < 0.3) b.splice(at, len);
    else if (kind < 0.6) b.splice(at, 0, ...Array.from({ length: len }, () => makeLine(random, "w")));
    else if (kind < 0.9) b.splice(at, len, ...Array.from({ length: len }, () => makeLine(random, "w")));
    else {
      const moved = b.splice(at, len);
      b.splice(Math.floor(random() * (b.length + 1)), 0, ...moved);
    }
  }
  return { a, b };
}

/** git's count of added and removed lines between two texts, and how long git took (ms). */
export function gitNumstat(oldText: string, newText: string): { added: number; removed: number; ms: number } {
  const dir = mkdtempSync(join(tmpdir(), "frim-line-pair-"));
  try {
    writeFileSync(join(dir, "a"), oldText);
    writeFileSync(join(dir, "b"), newText);
    const env = { ...process.env, HOME: dir, GIT_CONFIG_NOSYSTEM: "1", GIT_CONFIG_GLOBAL: "/dev/null" };
    const start = performance.now();
    const run = spawnSync("git", ["diff", "--no-index", "--numstat", "a", "b"], { cwd: dir, env, encoding: "utf8" });
    const ms = performance.now() - start;
    if (run.status !== 0 && run.status !== 1) throw new Error(`git diff failed: ${run.stderr}`);
    const [added = 0, removed = 0] = run.stdout.trim() === "" ? [] : run.stdout.trim().split(/\s+/).map(Number);
    return { added, removed, ms };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
