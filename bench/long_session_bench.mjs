// A long session in the real program under Xvfb, against the same scripted provider as the
// end-to-end tests: TURNS turns of 500-line answers in one session, sampled every 10 turns.
// Reports, never fails:
//  - the whole process tree's RSS (the program and every process it started) per sample,
//    and its growth per turn from turn 10 to turn 70 and to the last turn, whole and split
//    into the program, its web processes and the rest; each sample is taken once the turn's
//    save has landed (the smallest of three readings, 3.5 s after the turn), so that what a
//    save holds while it runs (the document, in several copies) does not count as growth;
//  - the time of a fixed 200-line turn (send to the frame that shows its end) at turn 10 and
//    at the last turn;
//  - a keystroke in the composer at the last turn (median of 30: the input event, React's
//    render and the layout it forces);
//  - the longest gap between two frames while the whole history is saved, and in a fresh start
//    with it, the first save (every message new to the save) and a later one;
//  - start to first paint with the resulting sessions file, and with none.
// Usage: node bench/long_session_bench.mjs [turns] (default 250)
//        node bench/long_session_bench.mjs save FILE (the save figures alone, for a stored history)
import { mkdirSync, readFileSync, readdirSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, waitFor } from "../tests/e2e/harness.mjs";
import { launchWithSettings } from "../tests/e2e/page.mjs";
import { startFakeProvider } from "../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { markdownAnswer as answer, turnScript } from "./session-turns.mjs";

const TURNS = Number(process.argv[2] || 250);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** RSS (kB) of the program's whole process tree, and of its parts: the program, its web processes, the rest. */
function treeRssKb(pid) {
  const all = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      all.set(Number(d), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {}
  }
  const tree = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [p, pp] of all) if (!tree.has(p) && tree.has(pp)) (tree.add(p), (grew = true));
  }
  const parts = { total: 0, program: 0, web: 0, rest: 0 };
  for (const p of tree) {
    try {
      const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, "utf8"));
      if (!m) continue;
      const kb = Number(m[1]);
      const part =
        p === pid
          ? "program"
          : readFileSync(`/proc/${p}/cmdline`, "utf8").includes("WebKitWebProcess")
            ? "web"
            : "rest";
      parts[part] += kb;
      parts.total += kb;
    } catch {}
  }
  return parts;
}

const keystrokeScript = `
  const done = arguments[0];
  const ta = document.querySelector("textarea.composer-textarea");
  const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
  const times = [];
  (async () => {
    for (let i = 0; i < 30; i++) {
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      const t0 = performance.now();
      set.call(ta, ta.value + "x");
      ta.dispatchEvent(new Event("input", { bubbles: true }));
      await Promise.resolve();
      document.body.getBoundingClientRect();
      void document.documentElement.offsetHeight;
      times.push(performance.now() - t0);
    }
    set.call(ta, "");
    ta.dispatchEvent(new Event("input", { bubbles: true }));
    times.sort((a, b) => a - b);
    done({ median: times[15], max: times[29] });
  })();`;

// Watches the page for 4 s from its next frame: the gaps between frames and the longest time its
// main thread could not answer a message, both from `skipMs` on. With `changeSession` it first
// changes the session (a step opens and closes again in one task, so that nothing new is drawn):
// from 700 ms on, that is from just before the save starts (800 ms later) until well after it
// has been written. Without, it watches the page left alone (a save already on its way).
const watchScript = `
  const [skipMs, changeSession, done] = arguments;
  const gaps = [];
  let last = performance.now();
  let running = true;
  let t0 = 0;
  const tick = (t) => { if (t - t0 > skipMs) gaps.push(t - last); last = t; if (running) requestAnimationFrame(tick); };
  let lastTask = 0;
  let longestTask = 0;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - t0 > skipMs) longestTask = Math.max(longestTask, now - lastTask);
    lastTask = now;
    if (running) channel.port2.postMessage(0);
  };
  requestAnimationFrame((t) => {
    last = t;
    t0 = performance.now();
    lastTask = t0;
    channel.port2.postMessage(0);
    if (changeSession) {
      const header = [...document.querySelectorAll(".step-header-btn")].at(-1);
      header.click();
      header.click();
    }
    requestAnimationFrame(tick);
  });
  setTimeout(() => {
    running = false;
    gaps.sort((a, b) => b - a);
    done({ longest: gaps[0], next: gaps[1], frames: gaps.length, longestTask });
  }, 4000);`;

/** Start to first paint, with a prepared sessions file or none (median of `runs`). */
async function startTimes(sessionsText, runs = 5) {
  const out = [];
  for (let i = 0; i < runs; i++) {
    const home = mkdtempSync(join(tmpdir(), "frim-bench-start-"));
    const cfg = join(home, ".config");
    if (sessionsText !== null) {
      mkdirSync(join(cfg, "dev.frim.desktop"), { recursive: true });
      writeFileSync(join(cfg, "dev.frim.desktop", "frim-sessions.json"), sessionsText);
    }
    const app = await launchApp({ windowManager: false, env: { XDG_CONFIG_HOME: cfg } });
    try {
      const t = await waitFor("the first paint", () =>
        app.exec(`const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
          return document.querySelector("h1.new-session-heading") && p ? p.startTime : null;`),
      );
      out.push(t);
    } finally {
      await app.close();
      rmSync(home, { recursive: true, force: true });
    }
  }
  return median(out);
}

// `save FILE`: only the save figures, for a history already made (a run with FRIM_BENCH_KEEP
// leaves one): the program starts with it, a turn makes the first save (which reads the file
// back, and has every message of the history to send to the save's worker), and then a change
// of the session is saved as above.
async function saveFigures(text) {
  const home = mkdtempSync(join(tmpdir(), "frim-bench-save-"));
  const cfg = join(home, ".config");
  mkdirSync(join(cfg, "dev.frim.desktop"), { recursive: true });
  writeFileSync(join(cfg, "dev.frim.desktop", "frim-sessions.json"), text);
  const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  const { app } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { windowManager: false, env: { XDG_CONFIG_HOME: cfg } },
  );
  try {
    provider.enqueue({ text: answer(200, 1), chunkSize: 1500 });
    await app.execAsync(turnScript, ["One turn"]);
    // The turn's end is the first save since the start: every message of the history is new to it.
    const first = await app.execAsync(watchScript, [0, false]);
    const gap = await app.execAsync(watchScript, [700, true]);
    const size = Buffer.byteLength(text) / 1048576;
    const stored = await app.invoke("load_persisted_sessions", {});
    const kept = stored.ok && typeof stored.value === "string" ? JSON.parse(stored.value).length : 0;
    if (kept !== JSON.parse(text).length + 1)
      console.log(`(the file holds ${kept} sessions after the save, not ${JSON.parse(text).length + 1})`);
    console.log(
      `first save of a ${size.toFixed(1)} MB history after a start: longest frame gap ${first.longest.toFixed(0)} ms, longest main-thread task ${first.longestTask.toFixed(0)} ms (the 4 s after the turn that makes it)`,
    );
    console.log(
      `save of a ${size.toFixed(1)} MB history in a fresh start: longest frame gap ${gap.longest.toFixed(0)} ms (next ${gap.next.toFixed(0)} ms, ${gap.frames} frames from 0.7 to 4 s); longest main-thread task ${gap.longestTask.toFixed(0)} ms`,
    );
  } finally {
    await app.close();
    await provider.close();
    rmSync(home, { recursive: true, force: true });
  }
}

if (process.argv[2] === "save") {
  await saveFigures(readFileSync(process.argv[3], "utf8"));
  process.exit(0);
}

const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
const { app } = await launchWithSettings(
  { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
  { windowManager: false },
);
const samples = [];
// The fixed turn is timed three times running at each end: the median is its figure.
const early = [8, 9, 10];
const late = [TURNS - 2, TURNS - 1, TURNS];
const turnTimes = {};
let keystroke;
let saveGap;
let sessionsText;
try {
  const turn = (lines, n) => {
    provider.enqueue({ text: answer(lines, n), chunkSize: 1500 });
    return app.execAsync(turnScript, [`Turn ${n}: write ${lines} lines`]);
  };
  const sample = async (turn, more = {}) => {
    // A save is due at most 3 s after a change; while one runs the tree holds the whole
    // document several times over, tens of MB for this history.
    let kb = null;
    for (let i = 0; i < 3; i++) {
      await new Promise((r) => setTimeout(r, i ? 500 : 3500));
      const now = treeRssKb(app.pid);
      if (!kb || now.total < kb.total) kb = now;
    }
    samples.push({
      turn,
      rssMb: kb.total / 1024,
      program: kb.program / 1024,
      web: kb.web / 1024,
      rest: kb.rest / 1024,
      ...more,
    });
  };
  await sample(0);
  for (let n = 1; n <= TURNS; n++) {
    const fixed = early.includes(n) || late.includes(n);
    const ms = await turn(fixed ? 200 : 500, n);
    if (fixed) turnTimes[n] = ms;
    if (n % 10 === 0) {
      await sample(n, { nodes: await app.exec("return document.getElementsByTagName('*').length") });
      process.stderr.write(
        `turn ${n}: ${samples.at(-1).rssMb.toFixed(0)} MB, ${samples.at(-1).nodes} nodes, last turn ${ms.toFixed(0)} ms\n`,
      );
    }
  }
  keystroke = await app.execAsync(keystrokeScript);
  if (process.env.FRIM_SHOTS_DIR)
    await app.screenshot(join(process.env.FRIM_SHOTS_DIR, `long-session-turn-${TURNS}.png`));
  // Let the saves of the last turns land, then time one save of the whole history.
  await new Promise((r) => setTimeout(r, 3000));
  saveGap = await app.execAsync(watchScript, [700, true]);
  const reply = await app.invoke("load_persisted_sessions", {});
  sessionsText = reply.ok ? reply.value : null;
} finally {
  await app.close();
  await provider.close();
}

/** RSS growth per turn (MB) of a part of the tree from turn 10 to turn `to`, when both were sampled. */
const perTurn = (to, part = "rssMb") => {
  const a = samples.find((s) => s.turn === 10);
  const b = samples.find((s) => s.turn === to);
  return a && b && to > 10 ? (b[part] - a[part]) / (to - 10) : null;
};
console.log("turn  rss MB  DOM nodes");
for (const s of samples)
  console.log(`${String(s.turn).padStart(4)}  ${s.rssMb.toFixed(0).padStart(6)}  ${s.nodes ?? ""}`);
for (const to of [...new Set([70, TURNS])])
  if (perTurn(to) !== null)
    console.log(
      `whole-tree RSS per turn, turn 10 to ${to}: ${perTurn(to).toFixed(2)} MB` +
        ` (the program ${perTurn(to, "program").toFixed(2)}, its web processes ${perTurn(to, "web").toFixed(2)}, the rest ${perTurn(to, "rest").toFixed(2)})`,
    );
const t10 = median(early.map((n) => turnTimes[n]));
const tEnd = median(late.map((n) => turnTimes[n]));
console.log(
  `200-line turn (median of 3): at turn 10 ${t10.toFixed(0)} ms, at turn ${TURNS} ${tEnd.toFixed(0)} ms, ratio ${(tEnd / t10).toFixed(2)}` +
    ` (runs: ${early.map((n) => turnTimes[n].toFixed(0)).join(", ")} / ${late.map((n) => turnTimes[n].toFixed(0)).join(", ")})`,
);
console.log(`keystroke at turn ${TURNS}: median ${keystroke.median.toFixed(1)} ms, max ${keystroke.max.toFixed(1)} ms`);
const mb = sessionsText ? Buffer.byteLength(sessionsText) / 1048576 : 0;
console.log(
  `save of a ${mb.toFixed(1)} MB history: longest frame gap ${saveGap.longest.toFixed(0)} ms (next ${saveGap.next.toFixed(0)} ms, ${saveGap.frames} frames from 0.7 to 4 s); longest main-thread task ${saveGap.longestTask.toFixed(0)} ms`,
);
if (sessionsText) {
  const none = await startTimes(null);
  const big = await startTimes(sessionsText);
  console.log(
    `first paint: no sessions file ${none.toFixed(0)} ms, ${mb.toFixed(1)} MB file ${big.toFixed(0)} ms, ratio ${(big / none).toFixed(2)}`,
  );
  if (process.env.FRIM_BENCH_KEEP) writeFileSync(process.env.FRIM_BENCH_KEEP, sessionsText);
  await saveFigures(sessionsText);
}
process.exit(0);
