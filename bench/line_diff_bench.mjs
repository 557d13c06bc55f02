// The line diff of the agent's edit cards against git's on seeded random pairs of texts of
// 0 to 30,000 lines (frontend/src/agent/tools/testing/linePairs.ts): the added and removed lines
// each counts, whether the diff's lines give back both texts exactly, and the time each took on
// the pairs of 25,000 lines or more (git's as a whole process, which is how the program would
// run it; the fastest of three runs each). Then the pair one formatter pass can make: a line inserted at the top and 1,000 lines
// changed in 30,000.
// Reports only; never fails. Usage: node bench/line_diff_bench.mjs [pairs] [first seed]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "../frontend/node_modules/esbuild/lib/main.js";

const root = fileURLToPath(new URL("..", import.meta.url));
const PAIRS = Number(process.argv[2] || 2400);
const FIRST = Number(process.argv[3] || 1);

async function load() {
  const dir = mkdtempSync(join(tmpdir(), "frim-diff-bench-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    `export { computeLineDiff } from ${JSON.stringify(join(root, "frontend/src/agent/tools/diff.ts"))};
     export { linePair, gitNumstat } from ${JSON.stringify(join(root, "frontend/src/agent/tools/testing/linePairs.ts"))};`,
  );
  const out = join(dir, "diff.mjs");
  await build({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", outfile: out, logLevel: "error" });
  return { mod: await import(out), dir };
}

/** Whether the diff's lines read back as the old text (context and removed) and the new one (context and added). */
function applies(diff, oldText, newText) {
  const oldLines = [];
  const newLines = [];
  for (const line of diff.lines) {
    if (line.type !== "add") oldLines.push(line.text);
    if (line.type !== "del") newLines.push(line.text);
  }
  return (oldText === "" ? oldLines.length === 0 : oldLines.join("\n") === oldText) && newLines.join("\n") === newText;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * Our diff of the pair and git's, checked against each other. Pairs of 25,000 lines or more are
 * timed three times each, interleaved, and the fastest of each counts: on a loaded machine one
 * run of either can be held up several times over.
 */
function compare(mod, a, b) {
  const oldText = a.length ? a.join("\n") + "\n" : "";
  const newText = b.length ? b.join("\n") + "\n" : "";
  const lines = Math.max(a.length, b.length);
  let diff;
  let git;
  let ms = Infinity;
  let gitMs = Infinity;
  for (let round = 0; round < (lines >= 25_000 ? 3 : 1); round++) {
    const start = performance.now();
    diff = mod.computeLineDiff(oldText, newText);
    ms = Math.min(ms, performance.now() - start);
    git = mod.gitNumstat(oldText, newText);
    gitMs = Math.min(gitMs, git.ms);
  }
  return { diff, ms, git: { ...git, ms: gitMs }, ok: applies(diff, oldText, newText), lines };
}

const { mod, dir } = await load();
try {
  const loadAtStart = loadavg()[0];
  let over = 0;
  let under = 0;
  let failed = 0;
  let ours = 0;
  let gits = 0;
  let worst = { ratio: 1 };
  const ratios = [];
  for (let seed = FIRST; seed < FIRST + PAIRS; seed++) {
    const { a, b } = mod.linePair(seed, 30_000);
    const r = compare(mod, a, b);
    const mine = r.diff.additions + r.diff.deletions;
    const theirs = r.git.added + r.git.removed;
    ours += mine;
    gits += theirs;
    if (mine > theirs) over++;
    if (mine < theirs) under++;
    if (!r.ok) failed++;
    const ratio = mine / Math.max(theirs, 1);
    if (ratio > worst.ratio) worst = { ratio, seed, mine, theirs };
    if (r.lines >= 25_000) ratios.push({ ratio: r.ms / r.git.ms, ms: r.ms, git: r.git.ms, seed });
  }
  console.log(
    `pairs ${PAIRS} from seed ${FIRST} (load ${loadAtStart.toFixed(1)} at start, ${loadavg()[0].toFixed(1)} at end)`,
  );
  console.log(`  over git ${over}, under git ${under}; changed lines ${ours} against git's ${gits}`);
  console.log(
    `  worst ${worst.ratio === 1 ? "none over" : `seed ${worst.seed}: ${worst.mine} against ${worst.theirs} (${((worst.ratio - 1) * 100).toFixed(2)} % over)`}`,
  );
  console.log(`  diffs that do not give back both texts: ${failed}`);
  if (ratios.length) {
    const times = ratios.map((r) => r.ratio);
    console.log(
      `  time at 25,000-30,000 lines (${ratios.length} pairs): ours/git median ${median(times).toFixed(2)}x, worst ${Math.max(...times).toFixed(2)}x; ours median ${median(ratios.map((r) => r.ms)).toFixed(1)} ms, git ${median(ratios.map((r) => r.git)).toFixed(1)} ms`,
    );
    const slow = ratios.reduce((x, y) => (y.ratio > x.ratio ? y : x));
    console.log(`  slowest against git: seed ${slow.seed}, ${slow.ms.toFixed(1)} ms against ${slow.git.toFixed(1)} ms`);
  }

  const a = Array.from({ length: 30_000 }, (_, i) => `  const v${i} = compute(${i});`);
  const b = ["// formatted", ...a];
  for (let k = 0; k < 1000; k++) b[1 + k * 29] = `  const v${k * 29} = compute(${k * 29}); // changed`;
  const r = compare(mod, a, b);
  console.log(
    `top line and 1,000 changed in 30,000: +${r.diff.additions} -${r.diff.deletions}, git +${r.git.added} -${r.git.removed}; ${r.ms.toFixed(1)} ms, git ${r.git.ms.toFixed(1)} ms; ${r.ok ? "gives back both texts" : "DOES NOT give back both texts"}`,
  );
} finally {
  rmSync(dir, { recursive: true, force: true });
}
