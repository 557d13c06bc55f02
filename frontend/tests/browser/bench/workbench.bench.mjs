// Benchmark: the workbench pane in headless Chromium with a 10,000-line file highlighted and
// scrolled top to bottom in the Code mode, then the diff of a 5,000-line change parsed, drawn
// and scrolled. The goal is no main-thread task over 50 ms; reports the longest task of each
// run and the times to the first frame.
//   node tests/browser/bench/workbench.bench.mjs
import { build } from "esbuild";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { basename, dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../support.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// ui/ holds sash.ts beside Sash.tsx, and esbuild may take this file system for a case-blind
// one: relative imports are resolved here by their exact names.
const exactCase = {
  name: "exact-case",
  setup(b) {
    b.onResolve({ filter: /^\.\.?\// }, (args) => {
      const base = join(args.resolveDir, args.path);
      const dir = dirname(base);
      const names = readdirSync(dir);
      for (const ext of ["", ".tsx", ".ts", ".mjs", ".js", ".css"]) {
        const name = basename(base) + ext;
        if (names.includes(name) && statSync(join(dir, name)).isFile()) return { path: join(dir, name) };
      }
      for (const ext of [".tsx", ".ts", ".js"]) {
        if (existsSync(join(base, "index" + ext))) return { path: join(base, "index" + ext) };
      }
      return undefined;
    });
  },
};
const out = mkdtempSync(join(tmpdir(), "frim-bench-wb-"));
await build({
  entryPoints: [join(here, "workbench.entry.tsx")],
  bundle: true,
  minify: true,
  format: "esm",
  jsx: "automatic",
  define: { "process.env.NODE_ENV": '"production"' },
  loader: { ".woff2": "empty" },
  plugins: [exactCase],
  external: ["/fonts/*"],
  outdir: out,
  logLevel: "error",
});
writeFileSync(
  join(out, "index.html"),
  '<!doctype html><html data-theme="dark"><head><link rel="stylesheet" href="/workbench.entry.css"></head><body><div id="root"></div><script type="module" src="/workbench.entry.js"></script></body></html>',
);
const server = createServer((req, res) => {
  const path = new URL(req.url, "http://x").pathname;
  const file = join(out, path === "/" ? "index.html" : path);
  try {
    const body = readFileSync(file);
    res.writeHead(200, {
      "content-type":
        { ".js": "text/javascript", ".css": "text/css", ".html": "text/html" }[extname(file)] ??
        "application/octet-stream",
    });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
const browser = await launchChromium();
try {
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.goto(`http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}/`);
    try {
      await page.waitForFunction(() => /** @type {any} */ (window).__bench?.done === true, null, {
        timeout: Number(process.env.BENCH_TIMEOUT_MS || 120_000),
      });
    } catch (error) {
      console.log(
        "unfinished run:",
        JSON.stringify(await page.evaluate(() => /** @type {any} */ (window).__bench?.marks)),
      );
      throw error;
    }
    runs.push(
      await page.evaluate(() => ({
        .../** @type {any} */ (window).__bench.marks,
        longest: Math.max(0, .../** @type {any} */ (window).__bench.longTasks),
        over50: /** @type {any} */ (window).__bench.longTasks.filter((t) => t > 50).length,
        phases: /** @type {any} */ (window).__bench.longTaskPhases,
      })),
    );
    await page.close();
  }
  const median = (k) => runs.map((r) => r[k]).sort((a, b) => a - b)[2];
  const list = (k) => runs.map((r) => Math.round(r[k])).join(", ");
  const f = (k) => `median ${Math.round(median(k))} (runs: ${list(k)})`;
  console.log(
    `10,000-line file: first frame ${f("codeFirstFrameMs")} ms; scrolled to the end in ${f("codeScrollMs")} ms; rows drawn at the end ${median("codeRowsDrawn")}`,
  );
  console.log(
    `5,000-line change: parsed in ${f("parseMs")} ms; first frame ${f("diffFirstFrameMs")} ms; scrolled to the end in ${f("diffScrollMs")} ms`,
  );
  console.log(`longest main-thread task: ${f("longest")} ms; tasks over 50 ms per run: ${list("over50")}`);
  const where = runs.flatMap((r) => r.phases);
  if (where.length) console.log(`long tasks by phase: ${where.join(", ")}`);
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
