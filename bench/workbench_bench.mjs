// Workbench pane in the real program under Xvfb (WebKitGTK, the engine users get): a
// 10,000-line file opened from the explorer of a real workspace folder and scrolled to its
// end a screenful per frame, then the Diff mode showing the live git diff of a 5,000-line
// change (10,000 rows) in that repository, scrolled likewise. WebKit reports no long tasks,
// so stalls are read as gaps between animation frames. The goal is no gap over 50 ms.
// The same scroll over a plain page in the same program (the file's lines as static text in a
// box of the viewer's size, no script while scrolling) is measured last: the floor the pane
// cannot go under on this machine. Beside the page's frames, the window's updates at the screen
// while a pane scrolls (bench/screen_updates.c), and how many steps a second the page took.
// Reports only; never fails. Usage: node bench/workbench_bench.mjs [runs]
// FRIM_BINARY=path/to/frim measures another build of the program; FRIM_SHOTS_DIR=dir keeps a
// screenshot after each phase of the first run.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startFakeProvider } from "../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { driver, freshHome, homeEnv, startProgram, startSessionIn } from "../tests/e2e/workbench-support.mjs";
import { quietFrames, startRecording, stopRecording } from "./frames.mjs";
import { screenFigures, watchScreen } from "./screen.mjs";

const RUNS = Number(process.argv[2] || 3);
const GAP_LIMIT = 50;
const FILE_LINES = 10_000;
const CHANGED_LINES = 5_000;

/** Lines of ordinary TypeScript, every one different, short enough for the 1 MiB preview. */
function codeLine(i, edited = false) {
  switch (i % 5) {
    case 0:
      return `export async function handler${i}(req: Request): Promise<number> { // ${edited ? "new" : "old"}`;
    case 1:
      return `  const value${i} = compute("item-${i}", ${i} * 2, { retry: ${edited ? "false" : "true"} });`;
    case 2:
      return `  if (value${i - 1} > ${i}) return await store.save(value${i - 1}, "key${i}");`;
    case 3:
      return `  // note ${i}: keep the ${edited ? "edited" : "first"} order of calls`;
    default:
      return `  return value${i - 3}.length + ${edited ? i + 1 : i}; }`;
  }
}

function makeWorkspace() {
  const parent = mkdtempSync(join(tmpdir(), "frim-bench-wb-"));
  const ws = join(parent, "ws");
  mkdirSync(ws);
  const git = (...args) => execFileSync("git", args, { cwd: ws, encoding: "utf8" });
  git("init", "-q", "-b", "main");
  git("config", "user.email", "bench@example.invalid");
  git("config", "user.name", "bench");
  const big = Array.from({ length: FILE_LINES }, (_, i) => codeLine(i)).join("\n") + "\n";
  writeFileSync(join(ws, "big.ts"), big);
  writeFileSync(join(ws, "change.ts"), Array.from({ length: CHANGED_LINES }, (_, i) => codeLine(i)).join("\n") + "\n");
  git("add", "-A");
  git("commit", "-qm", "base");
  // Every line changed: the diff holds 5,000 removed and 5,000 added rows in one hunk.
  writeFileSync(
    join(ws, "change.ts"),
    Array.from({ length: CHANGED_LINES }, (_, i) => `${codeLine(i, true)} /* ${i} */`).join("\n") + "\n",
  );
  return { parent, ws, bigBytes: statSync(join(ws, "big.ts")).size };
}

// Page-side helpers every phase's script starts with.
const helpers = `
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const until = async (what, test) => {
    const end = performance.now() + 60000;
    while (!test()) {
      if (performance.now() > end) throw new Error("timed out waiting for " + what);
      await frame();
    }
  };
  const button = (scope, text) => [...document.querySelectorAll(scope + " button")].find((b) => b.textContent.trim() === text);
  const entry = (name) => [...document.querySelectorAll(".wb-listing .wb-entry")].find((b) => b.querySelector(".wb-entry-name")?.textContent === name);
  const scrollThrough = async (selector) => {
    const viewer = document.querySelector(selector);
    while (viewer.scrollTop + viewer.clientHeight < viewer.scrollHeight - 2) {
      viewer.scrollTop += viewer.clientHeight;
      await frame();
    }
  };`;

/** The phase's page frame gaps, and the screen's updates while its script ran. */
async function phase(app, body) {
  await app.exec(startRecording);
  const from = Date.now();
  const error = await app.execAsync(
    `const done = arguments[arguments.length - 1]; ${helpers} (async () => { ${body} })().then(() => done(null), (e) => done(String(e)));`,
  );
  const to = Date.now();
  if (error) throw new Error(error);
  await app.execAsync(quietFrames);
  return { gaps: await app.exec(stopRecording), screen: app.screen && screenFigures(app.screen, from, to, GAP_LIMIT) };
}

const summary = ({ gaps, screen }) => {
  const sorted = [...gaps].sort((a, b) => a - b);
  return {
    frames: gaps.length,
    max: sorted.at(-1) ?? 0,
    over: gaps.filter((g) => g > GAP_LIMIT).length,
    top: sorted.slice(-3).reverse(),
    perSecond:
      (1000 * gaps.length) /
      Math.max(
        1,
        gaps.reduce((a, b) => a + b, 0),
      ),
    screen,
  };
};
// Only a scroll changes the screen at every step; elsewhere a still screen is no stall.
const scrolling = new Set(["scroll", "diffScroll", "floor"]);

const phases = {
  // Files mode, the file's entry clicked, until its rows are drawn.
  open: `
    button("[role=tablist]", "Files").click();
    await until("the listing", () => entry("big.ts"));
    entry("big.ts").click();
    await until("the file's rows", () => document.querySelector("[data-testid=code-lines] .code-line"));`,
  scroll: `await scrollThrough("[data-testid=code-lines]");
    await until("the last line", () => document.querySelector("[data-testid=code-lines]").textContent.includes("${FILE_LINES - 1}; }"));`,
  // Diff mode: git's status, the changed file's diff taken, parsed and drawn.
  diff: `
    button("[role=tablist]", "Diff").click();
    await until("the live diff", () => document.querySelector(".wb-badge")?.textContent === "Live git diff" && document.querySelector("[data-testid=diff-lines] .code-line"));`,
  diffScroll: `await scrollThrough("[data-testid=diff-lines]");`,
  floor: `await scrollThrough(".bench-plain-scroll");`,
};

// Made before the floor's recording starts: the app's root hidden, the file's lines in one
// static box where the viewer was.
const plainPage = `
  const viewer = document.querySelector("[data-testid=diff-lines]").closest(".code-viewer");
  const at = viewer.getBoundingClientRect();
  for (const el of document.body.children) el.style.display = "none";
  const box = document.createElement("div");
  box.className = "bench-plain-scroll";
  box.style.cssText = "position:fixed;overflow-y:auto;font:13px/19px monospace;white-space:pre;left:" + at.left + "px;top:" + at.top + "px;width:" + at.width + "px;height:" + at.height + "px";
  const lines = [];
  for (let i = 0; i < ${FILE_LINES}; i++) lines.push("<div>" + String(i + 1).padStart(6) + "  plain line " + i + " of a static page, about as long as a line of code</div>");
  box.innerHTML = lines.join("");
  document.body.append(box);
  await frame();
  await frame();`;

const provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
const results = Object.fromEntries(Object.keys(phases).map((k) => [k, []]));
try {
  for (let run = 0; run < RUNS; run++) {
    const home = freshHome();
    const fx = makeWorkspace();
    const app = await startProgram(homeEnv(home), provider.baseUrl);
    try {
      app.screen = await watchScreen(app);
      const d = driver(app);
      await app.wd("POST", `/session/${app.session}/timeouts`, { script: 300000 });
      await startSessionIn(d, fx.ws, "Look at this workspace");
      for (const [name, body] of Object.entries(phases)) {
        if (name === "floor") {
          if (run === 0) {
            const rows = await app.exec(
              "return document.querySelectorAll('[data-testid=diff-lines] .code-line').length",
            );
            console.log(
              `workbench_bench: ${FILE_LINES} lines (${fx.bigBytes} bytes) opened; ${CHANGED_LINES}-line change; ${rows} diff rows in the document at the end`,
            );
          }
          await phase(app, plainPage);
        }
        results[name].push(summary(await phase(app, body)));
        if (run === 0 && process.env.FRIM_SHOTS_DIR)
          await app.screenshot(join(process.env.FRIM_SHOTS_DIR, `workbench-bench-${name}.png`));
      }
    } finally {
      await app.screen?.stop();
      await app.close();
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      rmSync(fx.parent, { recursive: true, force: true, maxRetries: 5 });
    }
  }
} finally {
  await provider.close();
}

for (const [name, list] of Object.entries(results)) {
  const max = Math.max(...list.map((r) => r.max));
  const label = `workbench_bench ${name.padEnd(10)}`;
  console.log(
    `${label} longest frame gap ${max.toFixed(1)} ms over ${list.length} runs; gaps over ${GAP_LIMIT} ms per run: ${list.map((r) => r.over).join(" / ")} (frames: ${list.map((r) => r.frames).join(" / ")})`,
  );
  console.log(
    `${label} three longest gaps per run: ${list.map((r) => r.top.map((g) => g.toFixed(0)).join(",")).join(" / ")}`,
  );
  if (!scrolling.has(name)) continue;
  console.log(
    `${label} at the screen: updates a second per run ${list.map((r) => r.screen.perSecond.toFixed(0)).join(" / ")} ` +
      `(page frames a second ${list.map((r) => r.perSecond.toFixed(0)).join(" / ")}); longest gap between updates ` +
      `${Math.max(...list.map((r) => r.screen.max)).toFixed(1)} ms; gaps over ${GAP_LIMIT} ms per run: ${list.map((r) => r.screen.over).join(" / ")} (goal 0)`,
  );
}
