// The window fits its screen, in the real program under Xvfb: at 1024x700, 1280x800 and
// 2560x1440, with the workbench divider dragged by the pointer (real X events) to either end, no
// pane runs past the window's edge, the conversation keeps 440 px at least and, on a wide
// screen, a reading column; the harness connection test's result is seen whole and announced.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { waitFor, x11 } from "./harness.mjs";
import { activateWindow, frimWindows } from "./page.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";

function missing() {
  const tools = missingTools();
  if (tools) return tools;
  try {
    execFileSync("which", ["xdotool"], { stdio: "ignore" });
  } catch {
    return "xdotool is not installed";
  }
  return false;
}

const prose =
  "The parser reads each configuration file in turn and reports the first error it finds, with its line number. ";

describe("the window fits its screen", { skip: missing(), timeout: 240000 }, () => {
  let provider;
  let home;
  let ws;
  let app;
  let d;
  let xdo;
  let win;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    ws = join(home, "project");
    mkdirSync(ws);
    app = await startProgram(homeEnv(home), provider.baseUrl, {}, {}, { screen: "2600x1500x24" });
    d = driver(app);
    xdo = (...args) => x11(app.display, "xdotool", args.map(String));
    win = await waitFor("the window", () => frimWindows(app.display)[0] ?? null);
    await activateWindow(app.display, win);
    await startSessionIn(d, ws, prose.repeat(12));
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  async function resize(width, height) {
    xdo("windowsize", "--sync", win, width, height);
    await waitFor(`the page at ${width}x${height}`, () =>
      app.exec("return innerWidth === arguments[0] && innerHeight === arguments[1]", [width, height]),
    );
  }
  /** Where the panes are drawn, what runs past the window's right edge, and the answer's lines. */
  const layout = () =>
    app.exec(`
      const box = (css) => {
        const el = document.querySelector(css);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { left: Math.round(r.left), width: Math.round(r.width), right: Math.round(r.right) };
      };
      const past = [...document.querySelectorAll(".frim-app-shell *")]
        .filter((el) => el.getClientRects().length > 0 && el.getBoundingClientRect().right > innerWidth + 0.5)
        .map((el) => String(el.className || el.tagName));
      const answer = [...document.querySelectorAll(".md-p")].at(-1);
      const lines = answer ? Math.round(answer.getBoundingClientRect().height / parseFloat(getComputedStyle(answer).lineHeight)) : 0;
      const pills = document.querySelector(".composer-pills-left").getBoundingClientRect().height;
      const pill = document.querySelector(".composer-pill").getBoundingClientRect().height;
      return {
        sidebar: box(".frim-sidebar"),
        conversation: box(".agent-pane"),
        workbench: box(".preview-pane"),
        column: box(".timeline-item"),
        past,
        charsPerLine: lines > 1 ? Math.round(answer.textContent.length / lines) : 0,
        pillRows: Math.round(pills / pill),
      };`);
  /** Drags the workbench divider by `dx` px with the pointer, as far as the window goes. */
  async function dragDivider(dx) {
    const at = await app.exec(`const r = document.querySelectorAll(".resize-sash")[1].getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), width: innerWidth };`);
    const x = (i) => Math.max(1, Math.min(at.width - 2, Math.round(at.x + (dx * i) / 4)));
    xdo("mousemove", "--window", win, at.x, at.y);
    xdo("mousedown", 1);
    for (let i = 1; i <= 4; i++) xdo("mousemove", "--window", win, x(i), at.y);
    xdo("mouseup", 1);
    await waitFor("the drag's end", () => app.exec("return !document.querySelector('.resize-sash.dragging')"));
  }

  const sizes = [
    [1024, 700],
    [1280, 800],
    [2560, 1440],
  ];
  for (const [width, height] of sizes) {
    it(`at ${width}x${height}: no pane past the edge, 440 px of conversation at least, wherever the divider is`, async () => {
      await resize(width, height);
      const seen = {};
      /** @type {[string, number][]} */
      const positions = [
        ["as opened", 0],
        ["left end", -3000],
        ["right end", 3000],
      ];
      for (const [where, dx] of positions) {
        if (dx) await dragDivider(dx);
        const now = await layout();
        seen[where] = now;
        const at = `${width}x${height}, divider ${where}: ${JSON.stringify(now)}`;
        assert.deepEqual(now.past, [], at);
        assert.ok(now.conversation.width >= 440, at);
        assert.ok(now.workbench.right <= width, at);
        assert.ok(now.pillRows <= 2, at);
        if (now.conversation.width > 800) assert.ok(now.column.width <= 600, at);
        if (dx < 0 && SHOTS) {
          mkdirSync(SHOTS, { recursive: true });
          await app.screenshot(join(SHOTS, `fit-${width}.png`));
        }
      }
      console.log(
        `${width}x${height}: ` +
          Object.entries(seen)
            .map(
              ([where, s]) =>
                `${where}: sidebar ${s.sidebar.width}, conversation ${s.conversation.width}, workbench ${s.workbench.width}, column ${s.column.width}, ${s.charsPerLine} chars a line`,
            )
            .join("; "),
      );
      await dragDivider(0);
    });
  }

  it("at 1280x800 the harness connection test's result is seen whole in Settings, announced, and the keyboard stays on its button", async () => {
    await resize(1280, 800);
    await app.exec("document.querySelector('textarea.composer-textarea').focus()");
    xdo("key", "ctrl+comma");
    await d.waitFor("[role=dialog][aria-label=Settings]");
    await d.click("[data-settings-tab='custom-models']");
    await d.waitFor("[data-settings-content='custom-models']");
    const button = ".settings-content .settings-row > .btn-primary";
    await app.exec("document.querySelector(arguments[0]).focus({ focusVisible: true })", [button]);
    xdo("key", "Return");
    await d.waitText(".settings-harness-result", "Connected to");
    const where = await app.exec(`
      const result = document.querySelector(".settings-harness-result").getBoundingClientRect();
      const scroller = document.querySelector(".settings-content").getBoundingClientRect();
      const region = document.querySelector(".settings-harness-result").closest("[aria-live]");
      return {
        inView: result.top >= scroller.top && result.bottom <= scroller.bottom && result.bottom <= innerHeight,
        live: region?.getAttribute("aria-live") ?? null,
        focus: document.activeElement?.textContent ?? "body",
      };`);
    assert.deepEqual(where, { inView: true, live: "polite", focus: "Test Harness Connection" });
    if (SHOTS) await app.screenshot(join(SHOTS, "fit-harness-1280.png"));
  });
});
