// The built page's weight and its first frame:
//  1. every file of frontend/dist compressed as the program embeds it (brotli, quality 11, the
//     default window: tools/gen_assets.cpp), and the script the page runs before its first frame
//     (the entry module, what it imports statically and what the page preloads),
//  2. the time from exec to the page's first paint of content (the paint timing's first
//     contentful paint), the program (its FRIM_BENCH_HOOKS build, with FRIM_BENCH_FIRST_FRAME
//     set) against Chromium in --app mode on the same page served over loopback, each with a
//     fresh profile, in interleaved rounds; the ratio is the median of the rounds' ratios.
// Reports only; never fails. Usage: node bench/bundle_bench.mjs [rounds]
// FRIM_DIST and FRIM_BENCH_BINARY measure another build (e.g. one made before a change).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { startDisplay } from "../tests/e2e/harness.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const DIST = resolve(process.env.FRIM_DIST || join(ROOT, "frontend/dist"));
const FRIM = resolve(process.env.FRIM_BENCH_BINARY || join(ROOT, "build-bench/frim"));
const CHROMIUM = "/usr/bin/chromium";
const ROUNDS = Number(process.argv[2] || 10);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const brotli = (bytes) =>
  brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_LGWIN]: 22,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  }).length;

function filesOf(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesOf(path) : [path];
  });
}

/** The scripts run before the first frame: the page's module scripts and preloads, and their static imports. */
function firstFrameScripts() {
  const html = readFileSync(join(DIST, "index.html"), "utf8");
  const todo = [...html.matchAll(/<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="\/([^"]+)"/g)]
    .map((m) => m[1])
    .filter((f) => f.endsWith(".js"));
  const seen = new Set();
  while (todo.length) {
    const file = todo.pop();
    if (seen.has(file)) continue;
    seen.add(file);
    const code = readFileSync(join(DIST, file), "utf8");
    // Static imports only: `import{...}from"./x.js"` and `import"./x.js"`, never `import("./x.js")`.
    for (const m of code.matchAll(/(?:\bfrom|\bimport)\s*"(\.\/[^"]+\.js)"/g))
      todo.push(join(dirname(file), m[1]).replace(/\\/g, "/"));
  }
  return [...seen];
}

function sizes() {
  let total = 0;
  const each = new Map();
  for (const file of filesOf(DIST)) {
    const size = brotli(readFileSync(file));
    each.set(relative(DIST, file), size);
    total += size;
  }
  const first = firstFrameScripts();
  const firstBytes = first.reduce((sum, f) => sum + (each.get(f) ?? 0), 0);
  const scripts = [...each].filter(([f]) => f.endsWith(".js"));
  console.log(
    `dist: ${each.size} files, ${total} B brotli (scripts ${scripts.reduce((s, [, n]) => s + n, 0)} B in ${scripts.length})`,
  );
  console.log(`script before the first frame: ${firstBytes} B brotli (${first.join(", ")})`);
}

// The paint timing's first contentful paint, reported to whoever serves the page.
const reporter = `<script>new PerformanceObserver((list, observer) => {
  if (!list.getEntriesByName("first-contentful-paint").length) return;
  observer.disconnect();
  fetch("/__bench/first-frame", { method: "POST" });
}).observe({ type: "paint", buffered: true });</script>`;

const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

async function serveDist(onFirstFrame) {
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://x").pathname;
    if (path === "/__bench/first-frame") {
      onFirstFrame();
      res.end();
      return;
    }
    let file = join(DIST, path);
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) file = join(DIST, "index.html");
    let body = readFileSync(file);
    if (file.endsWith("index.html")) body = Buffer.from(String(body).replace("<head>", `<head>${reporter}`));
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
  return server;
}

function timed(start, wait) {
  return new Promise((res, rej) => {
    const t0 = performance.now();
    const child = start();
    const timer = setTimeout(() => done(new Error("no first frame within 30 s")), 30000);
    let finished = false;
    const done = (error) => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      const ms = performance.now() - t0;
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
      child.once("exit", () => (error ? rej(error) : res(ms)));
      if (child.exitCode !== null || child.signalCode !== null) error ? rej(error) : res(ms);
    };
    child.on("error", done);
    wait(() => done());
  });
}

// The process being timed: its output says when the program's page has painted.
let lastChild;
const spawnTracked = (...args) => (lastChild = spawn(...args));
function frimFirstFrame(display) {
  const home = mkdtempSync(join(tmpdir(), "frim-bundle-bench-"));
  return timed(
    () =>
      spawnTracked(FRIM, [], {
        detached: true,
        stdio: ["ignore", "pipe", "ignore"],
        env: {
          ...process.env,
          DISPLAY: display,
          HOME: home,
          XDG_CONFIG_HOME: join(home, "config"),
          FRIM_BENCH_FIRST_FRAME: "1",
        },
      }),
    (report) => lastChild.stdout.on("data", (d) => String(d).includes("first-frame") && report()),
  ).finally(() => rmSync(home, { recursive: true, force: true }));
}

async function chromiumFirstFrame(display, server, hear) {
  const profile = mkdtempSync(join(tmpdir(), "frim-bundle-bench-chromium-"));
  const port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
  try {
    return await timed(
      () =>
        spawnTracked(
          CHROMIUM,
          [
            `--app=http://127.0.0.1:${port}/`,
            `--user-data-dir=${profile}`,
            "--no-sandbox",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--password-store=basic",
            "--window-size=1280,800",
          ],
          { detached: true, stdio: "ignore", env: { ...process.env, DISPLAY: display, HOME: profile } },
        ),
      (report) => hear(report),
    );
  } finally {
    rmSync(profile, { recursive: true, force: true });
  }
}

sizes();
if (!existsSync(FRIM)) {
  console.log(`first frame: no ${relative(ROOT, FRIM)} (make bench builds it)`);
  process.exit(0);
}
if (!existsSync(CHROMIUM)) {
  console.log("first frame: no chromium to compare with (apt-get install chromium)");
  process.exit(0);
}
let heard = () => {};
const server = await serveDist(() => heard());
const disp = await startDisplay({ windowManager: false });
try {
  const ours = [];
  const theirs = [];
  for (let i = 0; i < ROUNDS; i++) {
    ours.push(await frimFirstFrame(disp.display));
    theirs.push(await chromiumFirstFrame(disp.display, server, (report) => (heard = report)));
  }
  const ratios = ours.map((o, i) => o / theirs[i]);
  console.log(
    `first content frame from exec: frim ${median(ours).toFixed(0)} ms, chromium --app ${median(theirs).toFixed(0)} ms ` +
      `(medians of ${ROUNDS}); ratio ${median(ratios).toFixed(2)} (median of the rounds' ratios)`,
  );
} finally {
  disp.stop();
  server.close();
}
process.exit(0);
