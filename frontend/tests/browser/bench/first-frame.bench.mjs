// Benchmark: a session of 500 messages (user prompts and answers with Markdown, a step and a
// tool row each) drawn by the conversation view from nothing to its first frame in headless
// Chromium. The goal is under 200 ms. Also reports when the drawn window has settled and the longest task.
//   node tests/browser/bench/first-frame.bench.mjs
import { build } from "esbuild";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium } from "../support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const out = mkdtempSync(join(tmpdir(), "frim-bench-"));
await build({
  entryPoints: [join(here, "first-frame.entry.tsx")],
  bundle: true,
  minify: true,
  format: "esm",
  jsx: "automatic",
  define: { "process.env.NODE_ENV": '"production"' },
  loader: { ".woff2": "empty" },
  external: ["/fonts/*"],
  outdir: out,
  logLevel: "error",
});
writeFileSync(
  join(out, "index.html"),
  '<!doctype html><html data-theme="dark"><head><link rel="stylesheet" href="/first-frame.entry.css"></head><body><div id="root"></div><script type="module" src="/first-frame.entry.js"></script></body></html>',
);
const server = createServer((req, res) => {
  const path = new URL(req.url ?? "/", "http://x").pathname;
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
    await page.goto(
      `http://127.0.0.1:${/** @type {import("node:net").AddressInfo} */ (server.address()).port}/?messages=500`,
    );
    await page.waitForFunction(() => typeof window.__allMs === "number");
    runs.push(
      await page.evaluate(() => [
        window.__firstFrameMs,
        window.__allMs,
        Math.max(0, ...window.__longTasks),
        /** @type {any} */ (window).__drawn,
      ]),
    );
    await page.close();
  }
  const median = (k) =>
    runs
      .map((r) => r[k])
      .sort((a, b) => a - b)[2]
      .toFixed(0);
  const list = (k) => runs.map((r) => r[k].toFixed(0)).join(", ");
  console.log(`500 messages, render to first frame: median ${median(0)} ms (runs: ${list(0)})`);
  console.log(
    `window settled (${runs[0][3]} of 500 drawn): median ${median(1)} ms (runs: ${list(1)}); longest task meanwhile: median ${median(2)} ms (runs: ${list(2)})`,
  );
} finally {
  await browser.close();
  server.close();
  rmSync(out, { recursive: true, force: true });
}
