// Sidebar with 2,000 stored sessions in the real program under Xvfb: the longest gap between
// animation frames while the sidebar opens (Ctrl+B), while the filter and the grouping change,
// while the list scrolls from top to bottom a step per frame, and while a session is pinned
// from its menu and the list is saved (the phase runs past the save's quiet spell). The pin
// comes after three idle seconds, so the start-up's deferred loading (the completion chime's
// media framework, 40-90 ms once per run at the first quiet second) is not counted as the
// sidebar's. The goal is no gap over 50 ms.
// The same scroll over a plain page in the same program (2,000 static rows of fixed height, no
// React, the app hidden) is measured last: what the engine and the display cost by themselves,
// the floor the sidebar cannot go under. Beside the page's frames, the window's updates at the
// screen while a list scrolls (bench/screen_updates.c). Reports only; never fails. Usage: node bench/sidebar_bench.mjs [runs]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, waitFor } from "../tests/e2e/harness.mjs";
import { quietFrames, startRecording, stopRecording } from "./frames.mjs";
import { screenFigures, watchScreen } from "./screen.mjs";

const RUNS = Number(process.argv[2] || 3);
const COUNT = Number(process.env.SIDEBAR_BENCH_SESSIONS || 2000);
const statuses = ["idle", "running", "needs_review", "completed"];

function sessions() {
  const list = [];
  for (let i = 0; i < COUNT; i++) {
    const ws = i % 20;
    list.push({
      id: `bench-${i}`,
      title: `Benchmark session ${i} with a title long enough to be cut`,
      workspaceId: ws < 18 ? `ws-b${ws}` : `ws-gone-${ws}`,
      workspaceName: `bench-workspace-${ws}`,
      workspaceKind: ws % 3 ? "local" : "cloud",
      branch: "main",
      status: statuses[i % 4] === "running" ? "completed" : statuses[i % 4],
      updatedLabel: `${(i % 59) + 1}m`,
      modelId: "m",
      reasoning: "medium",
      autonomy: "medium",
      specMode: false,
      tokensUsed: i,
      costUsd: 0,
      durationLabel: "1s",
      files: [],
      diffComments: [],
      designComments: [],
      messages: [{ id: `u-${i}`, role: "user", content: `prompt ${i}`, timestamp: "Just now" }],
      ...(i % 97 === 0 ? { pinned: true } : {}),
      ...(i % 41 === 0 ? { archived: true } : {}),
    });
  }
  return list;
}

const workspaces = Array.from({ length: 18 }, (_, i) => ({
  id: `ws-b${i}`,
  name: `bench-workspace-${i}`,
  kind: "local",
  path: `/tmp/bench-${i}`,
}));

const key = (k) =>
  `window.dispatchEvent(new KeyboardEvent("keydown", { key: ${JSON.stringify(k)}, ctrlKey: true, bubbles: true, cancelable: true }));`;
const clickItem = (label) => `
  document.querySelector("button[aria-label='Filter and group sessions']").click();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  [...document.querySelectorAll(".frim-popover .popover-item")].find((b) => b.textContent.includes(${JSON.stringify(label)})).click();
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

const scrollToEnd = (selector) => `
  const list = document.querySelector(${JSON.stringify(selector)});
  while (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
    list.scrollTop += 600;
    await new Promise((r) => requestAnimationFrame(r));
  }`;

// The floor: the app's root is hidden and a scroller as tall as the sidebar's list takes its
// place, holding every row in the document, each a static line of text in the sidebar's font.
const plainPage = `
  for (const el of document.body.children) el.style.display = "none";
  const box = document.createElement("div");
  box.className = "bench-plain-scroll";
  box.style.cssText = "position:fixed;left:0;top:0;bottom:0;width:260px;overflow-y:auto;font:13px sans-serif";
  const html = [];
  for (let i = 0; i < ${COUNT}; i++)
    html.push('<div style="height:31px;line-height:31px;padding:0 8px;white-space:nowrap;overflow:hidden">Benchmark session ' + i + ' with a title long enough to be cut</div>');
  box.innerHTML = html.join("");
  document.body.append(box);`;

/** The phase's page frame gaps, and the screen's updates while its script ran. */
async function phase(app, body) {
  await app.exec(startRecording);
  const from = Date.now();
  await app.execAsync(
    `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(() => done(), (e) => done(String(e)));`,
  );
  const to = Date.now();
  await app.execAsync(quietFrames);
  return { gaps: await app.exec(stopRecording), screen: screenFigures(app.screen, from, to) };
}

const summary = ({ gaps, screen }) => {
  const sorted = [...gaps].sort((a, b) => a - b);
  const mean = gaps.reduce((a, b) => a + b, 0) / Math.max(1, gaps.length);
  return {
    frames: gaps.length,
    max: sorted.at(-1) ?? 0,
    p95: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    mean,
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
const scrolling = new Set(["scroll", "floor"]);

const results = { open: [], filter: [], scroll: [], pin: [], floor: [] };
for (let run = 0; run < RUNS; run++) {
  const home = mkdtempSync(join(tmpdir(), "frim-bench-sidebar-"));
  const app = await launchApp({ env: { HOME: home, XDG_CONFIG_HOME: join(home, ".config") } });
  try {
    app.screen = await watchScreen(app);
    await app.invoke("save_persisted_sessions", { data: JSON.stringify(sessions()) });
    await app.exec(`localStorage.setItem("frim-workspaces-v1", arguments[0]);`, [JSON.stringify(workspaces)]);
    for (let attempt = 0; ; attempt++) {
      await app.exec("window.__old = true; location.reload();");
      await waitFor(
        "reload",
        async () => {
          try {
            return await app.exec("return !window.__old && document.querySelectorAll('.session-row').length > 5");
          } catch {
            return false;
          }
        },
        60000,
      );
      const ok = await app.exec(`return document.querySelectorAll(".workspace-group").length >= 18`);
      if (ok || attempt === 3) break;
      await app.exec(`localStorage.setItem("frim-workspaces-v1", arguments[0]);`, [JSON.stringify(workspaces)]);
    }
    const rows = await app.exec("return document.querySelectorAll('.session-row').length");
    await app.exec(key("b"));
    await waitFor("sidebar hidden", async () => !(await app.exec("return !!document.querySelector('.frim-sidebar')")));
    results.open.push(
      summary(
        await phase(
          app,
          `${key("b")} while (!document.querySelector(".session-row")) await new Promise((r) => requestAnimationFrame(r));`,
        ),
      ),
    );
    results.filter.push(
      summary(
        await phase(
          app,
          `${clickItem("Needs Review")} ${clickItem("Status")} ${clickItem("Most Recent")} ${clickItem("All Sessions")} ${clickItem("Workspace")}`,
        ),
      ),
    );
    results.scroll.push(summary(await phase(app, scrollToEnd(".sidebar-scroll"))));
    await new Promise((r) => setTimeout(r, 3000));
    results.pin.push(
      summary(
        await phase(
          app,
          `const row = document.querySelectorAll(".session-row")[3];
          row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 100, clientY: 200 }));
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          [...document.querySelectorAll("[role=menuitem]")].find((b) => b.textContent.includes("Pin to Top")).click();
          await new Promise((r) => setTimeout(r, 1500));`,
        ),
      ),
    );
    await app.exec(plainPage);
    results.floor.push(summary(await phase(app, scrollToEnd(".bench-plain-scroll"))));
    if (run === 0)
      console.log(`sidebar_bench: ${COUNT} sessions stored, ${rows} rows in the document at the top of the list`);
  } finally {
    await app.screen?.stop();
    await app.close();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  }
}

for (const [name, list] of Object.entries(results)) {
  const max = Math.max(...list.map((r) => r.max));
  const p95 = list.map((r) => r.p95.toFixed(1)).join(" / ");
  const mean = list.map((r) => r.mean.toFixed(1)).join(" / ");
  console.log(
    `sidebar_bench ${name.padEnd(6)} longest frame gap ${max.toFixed(1)} ms over ${list.length} runs (p95 per run: ${p95} ms; mean: ${mean} ms; frames: ${list.map((r) => r.frames).join(" / ")})`,
  );
  console.log(
    `sidebar_bench ${name.padEnd(6)} three longest gaps per run: ${list.map((r) => r.top.map((g) => g.toFixed(0)).join(",")).join(" / ")}`,
  );
  if (!scrolling.has(name)) continue;
  console.log(
    `sidebar_bench ${name.padEnd(6)} at the screen: updates a second per run ${list.map((r) => r.screen.perSecond.toFixed(0)).join(" / ")} ` +
      `(page frames a second ${list.map((r) => r.perSecond.toFixed(0)).join(" / ")}); longest gap between updates ` +
      `${Math.max(...list.map((r) => r.screen.max)).toFixed(1)} ms; gaps over 50 ms per run: ${list.map((r) => r.screen.over).join(" / ")} (goal 0)`,
  );
}
