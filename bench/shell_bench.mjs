// Shell benchmarks, against a bare WebKitGTK window as the yardstick:
//  1. time from exec to the page's first script (bare: its first script; Frim: the
//     front-end's first command, the sessions load, which it makes right after its
//     first render, so ours is measured later in the page's life than the bare one),
//  2. 1,000 sequential bridge round trips measured inside the page (median and p99 over
//     groups of 25 calls, since the page clock ticks in whole milliseconds).
// Reports only; never fails. Usage: node bench/shell_bench.mjs [runs]
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { open } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startDisplay, launchApp } from "../tests/e2e/harness.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const BARE = join(ROOT, "build/bench/bare_webview");
const FRIM = join(ROOT, "build/frim");
// Built with FRIM_BENCH_HOOKS (`make bench` does): prints "first-script" when its page's
// first script runs, then exits.
const FRIM_HOOKED = join(ROOT, "build-bench/frim");
const RUNS = Number(process.argv[2] || 10);
const ONLY = process.argv[3] || "all";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function bareFirstScript(display, binary = BARE, args = ["first-script"]) {
  return new Promise((res, rej) => {
    const t0 = performance.now();
    const home = mkdtempSync(join(tmpdir(), "frim-bench-"));
    const p = spawn(binary, args, { env: { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: home } });
    p.stdout.on("data", (d) => {
      if (String(d).includes("first-script")) res(performance.now() - t0);
    });
    p.on("exit", () => rmSync(home, { recursive: true, force: true }));
    p.on("error", rej);
    setTimeout(() => (p.kill("SIGKILL"), rej(new Error("bare first script timed out"))), 20000);
  });
}

async function frimFirstCommand(display) {
  const home = mkdtempSync(join(tmpdir(), "frim-bench-"));
  const dir = join(home, "config/dev.frim.desktop");
  mkdirSync(dir, { recursive: true });
  const fifo = join(dir, "frim-sessions.json");
  execFileSync("mkfifo", [fifo]);
  const t0 = performance.now();
  const p = spawn(FRIM, [], {
    env: { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: join(home, "config") },
    stdio: "ignore",
  });
  // Opening the FIFO for writing returns when the program opens it to read.
  let timedOut = false;
  const timer = setTimeout(async () => {
    timedOut = true;
    p.kill("SIGKILL");
    // Release our own blocked open.
    (await open(fifo, "r+")).close();
  }, 20000);
  const fh = await open(fifo, "w");
  if (timedOut) throw new Error("the front-end made no sessions load within 20 s");
  const elapsed = performance.now() - t0;
  clearTimeout(timer);
  // The program may already have read nothing and gone on; either way is fine here.
  await fh.write("[]").catch(() => {});
  await fh.close().catch(() => {});
  p.kill("SIGKILL");
  rmSync(home, { recursive: true, force: true });
  return elapsed;
}

function bareRoundTrips(display) {
  return new Promise((res, rej) => {
    const p = spawn(BARE, ["roundtrip", "1000"], { env: { ...process.env, DISPLAY: display } });
    let out = "";
    p.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/([\d.]+)_([\d.]+)/);
      if (m) {
        p.kill("SIGKILL");
        res({ median: Number(m[1]), p99: Number(m[2]) });
      }
    });
    p.on("error", rej);
  });
}

async function frimRoundTrips() {
  const app = await launchApp({ windowManager: false });
  try {
    return await app.execAsync(`
      const done = arguments[0];
      (async () => {
        // The page clock ticks in whole milliseconds: time groups of 25 calls.
        const t = [];
        for (let g = 0; g < 40; g++) {
          const a = performance.now();
          for (let i = 0; i < 25; i++) await window.__FRIM_INTERNALS__.invoke("get_window_state", {});
          t.push((performance.now() - a) / 25);
        }
        t.sort((x, y) => x - y);
        done({ median: t[Math.floor(t.length / 2)], p99: t[Math.floor(t.length * 0.99)] });
      })();`);
  } finally {
    await app.close();
  }
}

if (ONLY !== "roundtrip") {
  const disp = await startDisplay({ windowManager: false });
  try {
    const bare = [];
    const ours = [];
    const oursScript = [];
    const hooked = existsSync(FRIM_HOOKED);
    for (let i = 0; i < RUNS; i++) {
      bare.push(await bareFirstScript(disp.display));
      if (hooked) oursScript.push(await bareFirstScript(disp.display, FRIM_HOOKED, []));
      ours.push(await frimFirstCommand(disp.display));
    }
    const b = median(bare);
    const o = median(ours);
    if (hooked) {
      const s = median(oursScript);
      console.log(
        `first script: bare ${b.toFixed(0)} ms, frim ${s.toFixed(0)} ms (median of ${RUNS}), ratio ${(s / b).toFixed(2)}`,
      );
    }
    console.log(
      `front-end's first command: frim ${o.toFixed(0)} ms (median of ${RUNS}), ${(o / b).toFixed(2)} x the bare first script`,
    );
  } finally {
    disp.stop();
  }
}
const disp2 = await startDisplay({ windowManager: false });
let bareRt;
try {
  bareRt = await bareRoundTrips(disp2.display);
} finally {
  disp2.stop();
}
const ourRt = await frimRoundTrips();
console.log(
  `bridge round trip x1000: bare median ${bareRt.median.toFixed(3)} ms p99 ${bareRt.p99.toFixed(3)} ms; ` +
    `frim median ${ourRt.median.toFixed(3)} ms p99 ${ourRt.p99.toFixed(3)} ms; ratio ${(ourRt.median / bareRt.median).toFixed(2)}`,
);
process.exit(0);
