// The page's pure logic on hostile and large input, outside the program: the markdown pass
// (blocks, then the markup a finished answer is written as) over the classic pathological
// inputs of markdown parsers and two of tables, each timed at n, 2n, 4n and 8n characters;
// linear work grows about 8x from n to 8n, and anything over 16x is reported as such. Then
// the line diff of the agent's edit cards against `git diff --numstat` on the same files:
// the changed lines each counts and the time the diff took.
// Reports only; never fails. Usage: node bench/page_logic_bench.mjs [n]
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "../frontend/node_modules/esbuild/lib/main.js";

const root = fileURLToPath(new URL("..", import.meta.url));
const N = Number(process.argv[2] || 8000);

async function load() {
  const dir = mkdtempSync(join(tmpdir(), "frim-logic-bench-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    `export { parseMarkdown } from ${JSON.stringify(join(root, "frontend/src/markdown/blocks.ts"))};
     export { blockHtml } from ${JSON.stringify(join(root, "frontend/src/markdown/markup.ts"))};
     export { computeLineDiff } from ${JSON.stringify(join(root, "frontend/src/agent/tools/diff.ts"))};`,
  );
  const out = join(dir, "logic.mjs");
  await build({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", outfile: out, logLevel: "error" });
  const mod = await import(out);
  return { mod, dir };
}

// n is the rough input length; each maker repeats its pattern to about that many characters.
const times = (s, n) => s.repeat(Math.max(1, Math.floor(n / s.length)));
const cases = {
  "nested strong emphasis": (n) => times("*a **a ", n / 2) + "b" + times(" a** a*", n / 2),
  "emphasis closers without openers": (n) => times("a_ ", n),
  "emphasis openers without closers": (n) => times("_a ", n),
  "link closers without openers": (n) => times("a]", n),
  "link openers without closers": (n) => times("[a", n),
  "mismatched openers and closers": (n) => times("*a_ ", n),
  "openers and closers multiple of 3": (n) => "a**b" + times("c* ", n),
  "link openers and emphasis closers": (n) => times("[ a_", n),
  "pattern [ (]( repeated": (n) => times("[ (](", n),
  "pattern ![[]() repeated": (n) => times("![[]()", n),
  "nested brackets": (n) => "[".repeat(n / 2) + "a" + "]".repeat(n / 2),
  "nested block quotes": (n) => times("> ", n) + "a",
  "deeply nested lists": (n) => {
    const lines = [];
    let len = 0;
    for (let i = 0; len < n; i++) {
      const line = "  ".repeat(i) + "* a";
      lines.push(line);
      len += line.length + 1;
    }
    return lines.join("\n");
  },
  "U+0000 in input": (n) => times("abc\u0000de\u0000", n),
  backticks: (n) => {
    let s = "";
    for (let i = 1; s.length < n; i++) s += "e" + "`".repeat(i);
    return s;
  },
  "unclosed links A": (n) => times("[a](<b", n),
  "unclosed links B": (n) => times("[a](b", n),
  "unclosed comments": (n) => "</" + times("<!--", n),
  "empty lines in deeply nested lists": (n) => times("- ", n / 2) + "x" + "\n".repeat(n / 2),
  "empty lines in nested lists in a quote": (n) => "> " + times("- ", n / 3) + "x\n" + times(">\n", n / 3),
  "emphasis in a deep quote": (n) => ">".repeat(n) + "*x*",
  "many table rows": (n) => "a|b\n---|---\n" + times("c|d\n", n),
  "wide table header, empty rows": (n) => times("h|", n / 2) + "\n---|---\n" + times("|\n", n / 2),
  "pipe and blanks after a table line": (n) => "a|b\n|" + " ".repeat(n),
  "blanks under a table line": (n) => "a|b\n" + " ".repeat(n),
};

function timeOnce(mod, text) {
  const start = performance.now();
  const parsed = mod.parseMarkdown(text);
  let chars = 0;
  for (const block of parsed.blocks) chars += mod.blockHtml(block).length;
  return { ms: performance.now() - start, chars };
}

function timeCase(mod, text) {
  // Runs are repeated in batches of at least 20 ms, and the best batch's mean is the figure:
  // what the work costs, not what the machine or the collector did in the while.
  let chars = 0;
  let perBatch = 1;
  for (;;) {
    const start = performance.now();
    for (let r = 0; r < perBatch; r++) chars = timeOnce(mod, text).chars;
    if (performance.now() - start >= 20 || perBatch >= 1024) break;
    perBatch *= 2;
  }
  let best = Infinity;
  for (let batch = 0; batch < 5; batch++) {
    const start = performance.now();
    for (let r = 0; r < perBatch; r++) timeOnce(mod, text);
    best = Math.min(best, (performance.now() - start) / perBatch);
  }
  return { ms: best, chars };
}

function markdownFigures(mod) {
  console.log(
    `markdown pass at n = ${N} characters (best of several runs; growth = t(8n)/t(n), at most 16 is linear enough)`,
  );
  let worst = 0;
  for (const [name, make] of Object.entries(cases)) {
    const row = [];
    let error = "";
    for (const k of [1, 2, 4, 8]) {
      try {
        const text = make(N * k);
        const t = timeCase(mod, text);
        row.push({ k, ms: t.ms, chars: t.chars, input: text.length });
      } catch (e) {
        error = `${e.name}: ${e.message}`;
        break;
      }
    }
    if (error) {
      console.log(`  ${name}: THROWS ${error}`);
      worst = Infinity;
      continue;
    }
    // Below a millisecond the ratio is the timer's, not the work's.
    const growth = row[3].ms / Math.max(row[0].ms, 0.05);
    worst = Math.max(worst, row[0].ms >= 0.05 ? growth : 0);
    const ms = row.map((r) => r.ms.toFixed(2)).join(" / ");
    const out = row[3].chars / row[3].input;
    console.log(
      `  ${name}: ${ms} ms; growth ${growth.toFixed(1)}x${growth > 16 ? " (SUPERLINEAR)" : ""}; markup ${out.toFixed(1)} chars a character at 8n`,
    );
  }
  console.log(`markdown: worst growth ${worst === Infinity ? "a case throws" : worst.toFixed(1) + "x"}`);
}

function diffFigures(mod) {
  const dir = mkdtempSync(join(tmpdir(), "frim-diff-bench-"));
  try {
    const line = (i) => `export const value${i} = compute(${i}, "${(i * 7919) % 10007}");`;
    const scenarios = [];
    const base = Array.from({ length: 20_000 }, (_, i) => line(i));
    {
      const b = base.slice();
      for (let k = 0; k < 10; k++) b[1000 + k * 1500] = `// changed ${k}`;
      for (let k = 9; k >= 0; k--) b.splice(500 + k * 1800, 0, `// inserted ${k}`);
      scenarios.push(["20,000 lines, ten inserted and ten changed", base, b]);
    }
    scenarios.push(["20,000 lines, one inserted at the top", base, ["// top", ...base]]);
    {
      const b = base.slice();
      for (let k = 0; k < 500; k++) b[k * 40] = `// changed ${k}`;
      scenarios.push(["20,000 lines, 500 changed", base, b]);
    }
    scenarios.push([
      "5,000 lines, every line changed",
      base.slice(0, 5000),
      base.slice(0, 5000).map((l) => l + " // x"),
    ]);
    {
      const a = Array.from({ length: 3000 }, (_, i) => line(i));
      const b = a.slice();
      for (let k = 0; k < 30; k++) b.splice(k * 90, 1);
      scenarios.push(["3,000 lines, thirty removed", a, b]);
    }
    console.log("line diff against git diff --numstat (added/removed lines):");
    for (const [name, a, b] of scenarios) {
      const oldText = a.join("\n") + "\n";
      const newText = b.join("\n") + "\n";
      writeFileSync(join(dir, "old"), oldText);
      writeFileSync(join(dir, "new"), newText);
      let numstat = "";
      try {
        execFileSync("git", ["diff", "--no-index", "--numstat", "old", "new"], { cwd: dir, encoding: "utf8" });
      } catch (e) {
        numstat = e.stdout; // exit 1: the files differ
      }
      const [gitAdd, gitDel] = numstat.trim().split(/\s+/).map(Number);
      let best = Infinity;
      let diff;
      for (let r = 0; r < 3; r++) {
        const start = performance.now();
        diff = mod.computeLineDiff(oldText, newText);
        best = Math.min(best, performance.now() - start);
      }
      console.log(
        `  ${name}: +${diff.additions} -${diff.deletions} (git +${gitAdd} -${gitDel}) in ${best.toFixed(1)} ms`,
      );
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const { mod, dir } = await load();
try {
  markdownFigures(mod);
  diffFigures(mod);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
