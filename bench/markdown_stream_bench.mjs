// The markdown pass of an answer as it streams: a table, a list, a quote and a code block each
// arrive in updates of 200 characters, and every update is parsed going on from the last parse
// (parseMarkdown, as the conversation's markdown view calls it). The whole stream's parse time
// at 16 KB and at 128 KB: linear work grows about 8x, quadratic 64x. Each kind is timed with
// the caller saying the text only grew (as the view does while it knows so) and with the parse
// comparing the texts itself. Medians of interleaved rounds, each timing a stream several times
// over when it is short.
// Reports only; never fails. Usage: node bench/markdown_stream_bench.mjs [rounds]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "../frontend/node_modules/esbuild/lib/main.js";

const root = fileURLToPath(new URL("..", import.meta.url));
const ROUNDS = Number(process.argv[2] || 7);
const UPDATE = 200;
const SMALL = 16 * 1024;
const LARGE = 128 * 1024;

async function load() {
  const dir = mkdtempSync(join(tmpdir(), "frim-stream-bench-"));
  const entry = join(dir, "entry.ts");
  writeFileSync(
    entry,
    `export { parseMarkdown } from ${JSON.stringify(join(root, "frontend/src/markdown/blocks.ts"))};`,
  );
  const out = join(dir, "markdown.mjs");
  await build({ entryPoints: [entry], bundle: true, format: "esm", platform: "node", outfile: out, logLevel: "error" });
  return { mod: await import(out), dir };
}

const fill = (head, line) => {
  let text = head;
  for (let i = 0; text.length < LARGE; i++) text += line(i);
  return text.slice(0, LARGE);
};
const kinds = {
  table: fill("| name | value | note |\n|---|---:|---|\n", (i) => `| row ${i} | ${i * 7} | *some* text |\n`),
  list: fill("", (i) => `- item ${i} with **bold** and \`code\`\n`),
  quote: fill("", (i) => `> quoted line ${i} of the answer\n`),
  code: fill("```ts\n", (i) => `const value${i} = compute(${i}, "text");\n`),
};

/** The time of one whole stream of `length`, as the mean of `reps` streams in a row (ms). */
function stream(mod, text, length, grown, reps) {
  const start = performance.now();
  for (let r = 0; r < reps; r++) {
    let parsed = null;
    for (let at = UPDATE; ; at += UPDATE) {
      parsed = mod.parseMarkdown(text.slice(0, Math.min(at, length)), parsed, grown);
      if (at >= length) break;
    }
    if (parsed.blocks.length === 0) throw new Error("nothing parsed");
  }
  return (performance.now() - start) / reps;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const { mod, dir } = await load();
try {
  const load0 = loadavg()[0];
  console.log(`streams of ${UPDATE}-character updates, ${SMALL / 1024} KB and ${LARGE / 1024} KB, ${ROUNDS} rounds`);
  for (const [name, text] of Object.entries(kinds)) {
    for (const grown of [true, undefined]) {
      const small = [];
      const large = [];
      const ratios = [];
      // the first round warms the code up and is not counted; a stream of 16 KB lasts well under
      // a millisecond, so it is timed over several in a row
      for (let r = -1; r < ROUNDS; r++) {
        const s = stream(mod, text, SMALL, grown, grown ? 40 : 8);
        const l = stream(mod, text, LARGE, grown, grown ? 5 : 1);
        if (r < 0) continue;
        small.push(s);
        large.push(l);
        ratios.push(l / s);
      }
      console.log(
        `  ${name.padEnd(6)} ${grown ? "said to grow " : "compared     "} ${median(small).toFixed(2)} ms -> ${median(large).toFixed(2)} ms: ${median(ratios).toFixed(1)}x (rounds ${Math.min(...ratios).toFixed(1)}-${Math.max(...ratios).toFixed(1)})`,
      );
    }
  }
  console.log(`load ${load0.toFixed(1)} at start, ${loadavg()[0].toFixed(1)} at end`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
