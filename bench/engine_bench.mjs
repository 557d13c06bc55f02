// The script engine's trade in the real program under Xvfb: the program's own settings of the
// web process's script engine (src/main.cpp sets them with set_default, so a variable in the
// program's environment overrides each) against the engine's defaults, and any other sets of
// them, in fresh programs started in turns (A, B, A, B ...) in one sitting.
//  - Script-bound work, timed inside the page with the page's own code (the modules bundled
//    from frontend/src and put into the running page): the markup pass of a 20,000-line answer
//    (its blocks, then the markup a finished answer is written as), the line diff of an agent's
//    edit card over a 5,000-line file with 500 lines changed, and the Diff mode's reading of
//    git's diff of a 20,000-line file with every line changed. Each is run five times in the
//    same page, a frame apart: the first run is what a fresh program meets, the median of the
//    other four what it costs once the engine has seen it. Per set: the median of the runs'
//    figures with their range, and its ratio to the engine's defaults.
//  - Memory, read as memory_bench does (the smallest of a few readings a second apart once the
//    page has been quiet for a while) in private dirty memory (what the process wrote and no other
//    process shares) and RSS of the program's web processes: the growth from the empty session
//    (one short turn) to MESSAGES messages (short turns), and, in a fresh program, from the
//    empty session to one answer of LINES lines; then in a fresh program, TURNS turns of
//    500-line answers, and the whole process tree's RSS per turn from turn 10 to the last (as
//    long_session_bench reads it).
// Reports, never fails.
// Usage: node bench/engine_bench.mjs [work|memory|all] [--runs=N] [--memory-runs=N]
//          [--sets=NAME,NAME,...] [--messages=500] [--lines=20000] [--turns=40]
// A set is a name from SETS below, or variables of its own: "JSC_useDFGJIT=true JSC_x=1" (given
// over the program's own settings).
// FRIM_BINARY=path/to/frim measures another build of the program.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "../frontend/node_modules/esbuild/lib/main.js";
import { childPids, childrenRunning } from "../tests/e2e/harness.mjs";
import { markdownAnswer, withProgram } from "./session-turns.mjs";

const root = fileURLToPath(new URL("..", import.meta.url));
const MODE = process.argv[2] && !process.argv[2].startsWith("--") ? process.argv[2] : "all";
const option = (name, fallback) => {
  const arg = process.argv.find((a) => a.startsWith(`--${name}=`));
  return arg ? arg.slice(name.length + 3) : fallback;
};
const RUNS = Number(option("runs", 5));
const MEMORY_RUNS = Number(option("memory-runs", 1));
const MESSAGES = Number(option("messages", 500));
const LINES = Number(option("lines", 20000));
const TURNS = Number(option("turns", 40));

// The engine's own values of the variables the program sets (as the engine reports them with
// JSC_dumpOptions=2), and the program's settings before the tiers were weighed.
const ENGINE_DEFAULTS = {
  JSC_useFTLJIT: "true",
  JSC_useDFGJIT: "true",
  JSC_useGenerationalGC: "true",
  JSC_largeHeapSize: "33554432",
  JSC_aggressiveHeapThresholdInMB: "16384",
};
const HEAP = { JSC_largeHeapSize: "8388608", JSC_aggressiveHeapThresholdInMB: "4294967295" };
const SETS = {
  program: {},
  "engine defaults": ENGINE_DEFAULTS,
  // No DFG and no FTL, full collections only, 8 MiB heap steps: the program's settings before.
  "tiers off": {
    JSC_useFTLJIT: "false",
    JSC_useDFGJIT: "false",
    JSC_useGenerationalGC: "false",
    ...HEAP,
  },
  // The DFG tier on, the FTL off, full collections only.
  DFG: {
    JSC_useFTLJIT: "false",
    JSC_useDFGJIT: "true",
    JSC_useGenerationalGC: "false",
    ...HEAP,
  },
  // The same with young collections.
  "DFG young": {
    JSC_useFTLJIT: "false",
    JSC_useDFGJIT: "true",
    JSC_useGenerationalGC: "true",
    ...HEAP,
  },
};
const setNames = option("sets", "program,engine defaults").split(",");
const sets = setNames.map((name) => {
  if (SETS[name]) return { name, env: SETS[name] };
  const env = Object.fromEntries(name.split(/\s+/).map((kv) => kv.split("=")));
  if (!Object.keys(env).every((k) => k.startsWith("JSC_"))) throw new Error(`unknown set of settings: ${name}`);
  return { name, env };
});
const BASE = "engine defaults";
// Every figure is also given as a ratio to the engine's defaults, measured in the same sitting.
if (!sets.some((s) => s.name === BASE)) sets.push({ name: BASE, env: ENGINE_DEFAULTS });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const spread = (xs, digits = 0) =>
  `${median(xs).toFixed(digits)} (${Math.min(...xs).toFixed(digits)}-${Math.max(...xs).toFixed(digits)})`;

const webProcesses = (pid) => childrenRunning(pid, "WebKitWebProcess");

/** The script engine's variables the web processes run with, as one line. */
function engineEnv(pid) {
  const seen = new Set();
  for (const p of webProcesses(pid)) {
    try {
      const vars = readFileSync(`/proc/${p}/environ`, "utf8").split("\0");
      seen.add(
        vars
          .filter((v) => v.startsWith("JSC_"))
          .sort()
          .join(" "),
      );
    } catch {}
  }
  return [...seen].join(" | ");
}

// --- script-bound work ---

async function pageLogic() {
  const dir = mkdtempSync(join(tmpdir(), "frim-engine-bench-"));
  try {
    const entry = join(dir, "entry.ts");
    const src = (p) => JSON.stringify(join(root, "frontend/src", p));
    writeFileSync(
      entry,
      `export { parseMarkdown } from ${src("markdown/blocks.ts")};
       export { blockHtml } from ${src("markdown/markup.ts")};
       export { computeLineDiff } from ${src("agent/tools/diff.ts")};
       export { parseUnifiedDiff } from ${src("workbench/diff.ts")};`,
    );
    const out = join(dir, "logic.js");
    await build({
      entryPoints: [entry],
      bundle: true,
      format: "iife",
      globalName: "frimEngineBench",
      target: "es2022",
      outfile: out,
      logLevel: "error",
    });
    return `${readFileSync(out, "utf8")}\nwindow.frimEngineBench = frimEngineBench;`;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const codeLine = (i) => `export const value${i} = compute(${i}, "${(i * 7919) % 10007}");`;
function workInputs() {
  const file = Array.from({ length: 5000 }, (_, i) => codeLine(i));
  const edited = file.slice();
  for (let k = 0; k < 500; k++) edited[k * 10 + 3] = `// changed ${k}`;
  // Long enough for a time over the page's millisecond clock.
  const big = Array.from({ length: 20000 }, (_, i) => codeLine(i));
  const gitDiff = [
    "diff --git a/big.ts b/big.ts",
    "index 1111111..2222222 100644",
    "--- a/big.ts",
    "+++ b/big.ts",
    "@@ -1,20000 +1,20000 @@",
    ...big.map((l) => `-${l}`),
    ...big.map((l) => `+${l} // x`),
  ].join("\n");
  return {
    answer: markdownAnswer(LINES, 1),
    oldText: file.join("\n") + "\n",
    newText: edited.join("\n") + "\n",
    gitDiff,
  };
}

const WORK = ["markup pass", "edit card diff", "Diff mode diff"];
const workScript = `
  const [inputs, done] = arguments;
  const m = window.frimEngineBench;
  const jobs = {
    "markup pass": () => {
      let chars = 0;
      for (const block of m.parseMarkdown(inputs.answer).blocks) chars += m.blockHtml(block).length;
      return chars;
    },
    "edit card diff": () => m.computeLineDiff(inputs.oldText, inputs.newText).lines.length,
    "Diff mode diff": () => m.parseUnifiedDiff(inputs.gitDiff).lines.length,
  };
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
  (async () => {
    const times = {};
    for (const [name, job] of Object.entries(jobs)) {
      times[name] = [];
      for (let i = 0; i < 5; i++) {
        await frame();
        const t0 = performance.now();
        job();
        times[name].push(performance.now() - t0);
      }
    }
    done(times);
  })().catch((e) => done(String(e)));`;

async function workFigures() {
  const logic = await pageLogic();
  const inputs = workInputs();
  // Per set and job: the first run's time and the later runs' median, one of each per program.
  const figures = Object.fromEntries(
    sets.map((s) => [s.name, Object.fromEntries(WORK.map((w) => [w, { first: [], warm: [] }]))]),
  );
  for (let run = 0; run < RUNS; run++) {
    for (const set of sets) {
      await withProgram({ env: set.env }, async (app) => {
        if (run === 0)
          console.log(`  ${set.name}: the web process runs with ${engineEnv(app.pid) || "no JSC_ variable"}`);
        await app.exec(logic);
        const times = await app.execAsync(workScript, [inputs]);
        if (typeof times === "string") throw new Error(times);
        for (const w of WORK) {
          figures[set.name][w].first.push(times[w][0]);
          figures[set.name][w].warm.push(median(times[w].slice(1)));
        }
      });
    }
  }
  console.log(
    `script-bound work in the page (ms, median of ${RUNS} programs per set, started in turns; range in brackets; ratio to the ${BASE}):`,
  );
  for (const w of WORK) {
    for (const kind of ["first", "warm"]) {
      const base = median(figures[BASE][w][kind]);
      const row = sets.map((s) => {
        const xs = figures[s.name][w][kind];
        return `${s.name} ${spread(xs, 1)} ${(median(xs) / base).toFixed(2)}x`;
      });
      console.log(`  ${w}, ${kind === "first" ? "first run" : "later runs"}: ${row.join("; ")}`);
    }
  }
  for (const s of sets) {
    const ratios = WORK.flatMap((w) =>
      ["first", "warm"].map((k) => median(figures[s.name][w][k]) / median(figures[BASE][w][k])),
    );
    console.log(
      `  ${s.name}: script-bound work at most ${Math.max(...ratios).toFixed(2)}x the ${BASE} (goal at most 1.1x)`,
    );
  }
}

// --- memory ---

/** Private dirty memory and RSS of the web processes, and the RSS of the engine's compiled code (MiB). */
function webMemory(pid) {
  let rss = 0;
  let priv = 0;
  let code = 0;
  for (const p of webProcesses(pid)) {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      const kb = (field) => Number(new RegExp(`^${field}:\\s+(\\d+)`, "m").exec(rollup)?.[1] ?? 0);
      rss += kb("Rss");
      // Clean pages of the libraries count as private whenever no other process on the machine
      // maps them at the moment: the dirty pages alone are the process's own.
      priv += kb("Private_Dirty");
      // The engine's code is in one anonymous executable reservation.
      let inCode = false;
      for (const line of readFileSync(`/proc/${p}/smaps`, "utf8").split("\n")) {
        const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
        if (head) inCode = head[1].includes("x") && head[2] === "";
        else if (inCode && line.startsWith("Rss:")) code += Number(/(\d+)/.exec(line)[1]);
      }
    } catch {}
  }
  return { rss: rss / 1024, priv: priv / 1024, code: code / 1024 };
}

/** The memory once the page has been quiet for `settleMs`: the smallest of `n` readings a second apart. */
async function settledMemory(app, settleMs, n = 5) {
  await sleep(settleMs);
  let best = { rss: Infinity, priv: Infinity, code: Infinity };
  for (let i = 0; i < n; i++) {
    await app.execAsync("requestAnimationFrame(() => setTimeout(arguments[0]))");
    const m = webMemory(app.pid);
    best = { rss: Math.min(best.rss, m.rss), priv: Math.min(best.priv, m.priv), code: Math.min(best.code, m.code) };
    await sleep(1000);
  }
  return best;
}

/** RSS (MiB) of the program's whole process tree. */
function treeRss(pid) {
  let kb = 0;
  for (const p of [pid, ...childPids(pid)]) {
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"))?.[1] ?? 0);
    } catch {}
  }
  return kb / 1024;
}

// The engine gives back some of what it used a while after the work (memory_bench: about
// 12 MiB 30 s after a fresh program's first turn), so every reading waits that long.
const QUIET_MS = 30000;
const shortAnswer = (n) => `Answer ${n}: done, the **change** is in \`file${n}.ts\` and the tests pass.`;

async function memoryOnce(env) {
  const many = await withProgram({ env }, async (app, turn) => {
    await turn(1, shortAnswer(1));
    const empty = await settledMemory(app, QUIET_MS);
    for (let n = 2; n <= MESSAGES / 2; n++) await turn(n, shortAnswer(n));
    const full = await settledMemory(app, QUIET_MS);
    return { rss: full.rss - empty.rss, priv: full.priv - empty.priv, code: full.code - empty.code, empty };
  });
  const long = await withProgram({ env }, async (app, turn) => {
    await turn(1, shortAnswer(1));
    const empty = await settledMemory(app, QUIET_MS);
    await turn(2, markdownAnswer(LINES, 2));
    const after = await settledMemory(app, QUIET_MS);
    return { rss: after.rss - empty.rss, priv: after.priv - empty.priv, code: after.code - empty.code };
  });
  const perTurn = await withProgram({ env }, async (app, turn) => {
    let at10 = 0;
    let last = 0;
    for (let n = 1; n <= TURNS; n++) {
      await turn(n, markdownAnswer(500, n));
      if (n !== 10 && n !== TURNS) continue;
      // After the turn's save has landed (due at most 3 s after it): the smallest of three readings.
      let mb = Infinity;
      for (let i = 0; i < 3; i++) {
        await sleep(i ? 500 : 3500);
        mb = Math.min(mb, treeRss(app.pid));
      }
      if (n === 10) at10 = mb;
      else last = mb;
    }
    return (last - at10) / (TURNS - 10);
  });
  return { many, long, perTurn };
}

async function memoryFigures() {
  const figures = Object.fromEntries(sets.map((s) => [s.name, []]));
  for (let run = 0; run < MEMORY_RUNS; run++)
    for (const set of sets) {
      figures[set.name].push(await memoryOnce(set.env));
      process.stderr.write(`memory: ${set.name}, run ${run + 1} done\n`);
    }
  console.log(
    `web process memory (MiB; median of ${MEMORY_RUNS} per set, started in turns, range in brackets; each reading ${QUIET_MS / 1000} s after the work):`,
  );
  const base = figures[BASE];
  for (const s of sets) {
    const f = figures[s.name];
    const col = (pick) => f.map(pick);
    const ratio = (pick) => (median(col(pick)) / median(base.map(pick))).toFixed(2);
    console.log(
      `  ${s.name}: empty session private ${spread(
        col((x) => x.many.empty.priv),
        1,
      )}, RSS ${spread(
        col((x) => x.many.empty.rss),
        1,
      )}; ` +
        `${MESSAGES} messages add private ${spread(
          col((x) => x.many.priv),
          1,
        )} (goal at most +15; ${ratio((x) => x.many.priv)}x the ${BASE}), RSS ${spread(
          col((x) => x.many.rss),
          1,
        )}, compiled code ${spread(
          col((x) => x.many.code),
          1,
        )}; ` +
        `a ${LINES}-line answer adds private ${spread(
          col((x) => x.long.priv),
          1,
        )} (goal at most +30; ${ratio((x) => x.long.priv)}x), RSS ${spread(
          col((x) => x.long.rss),
          1,
        )}, compiled code ${spread(
          col((x) => x.long.code),
          1,
        )}; ` +
        `whole tree per turn of 500 lines, turn 10 to ${TURNS}: ${spread(
          col((x) => x.perTurn),
          2,
        )} MB (goal at most 0.5)`,
    );
  }
}

console.log(`engine_bench: sets ${sets.map((s) => `"${s.name}"`).join(", ")}`);
if (MODE === "work" || MODE === "all") await workFigures();
if (MODE === "memory" || MODE === "all") await memoryFigures();
process.exit(0);
