// What is on screen in the real program under Xvfb, with real X pointer and key events (xdotool):
// the engine's tooltips (X windows of their own over the page, which the page cannot see) never
// cover an open menu or pop-over; long tool output never makes the conversation scroll sideways;
// a waiting tool's card is in view when it appears; boxes are not cut off at the default pane
// width; the terminal's input has the keyboard when its mode opens; and a key typed just before a
// click on another field stays in its own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { sleep, waitFor, x11 } from "./harness.mjs";
import { activateWindow, frimWindows } from "./page.mjs";
import {
  driver,
  freshHome,
  git,
  homeEnv,
  initRepo,
  missingTools,
  startProgram,
  startSessionIn,
} from "./workbench-support.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";

function missing() {
  const tools = missingTools();
  if (tools) return tools;
  for (const tool of ["xdotool", "xwininfo"]) {
    try {
      execFileSync("which", [tool], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return false;
}

/** A git workspace with one changed file (for the diff) and a file of long lines (for grep). */
function makeWorkspace(parent) {
  const ws = join(parent, "ws");
  mkdirSync(ws);
  initRepo(ws);
  writeFileSync(join(ws, "notes.txt"), "one\ntwo\nthree\n");
  git(ws, "add", "-A");
  git(ws, "commit", "-qm", "base");
  writeFileSync(join(ws, "notes.txt"), "one\ntwo changed\nthree\n");
  const long = Array.from({ length: 60 }, (_, i) => `needle ${i} ${"wide-".repeat(80)}end`).join("\n");
  writeFileSync(join(ws, "long.txt"), long + "\n");
  return ws;
}

describe("what is on screen in the real program", { skip: missing(), timeout: 300000 }, () => {
  let provider;
  let home;
  let parent;
  let ws;
  let app;
  let d;
  let win;
  let xdo;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    parent = mkdtempSync(join(tmpdir(), "frim-screen-"));
    ws = makeWorkspace(parent);
    app = await startProgram(homeEnv(home), provider.baseUrl);
    d = driver(app);
    xdo = (...args) => x11(app.display, "xdotool", args.map(String));
    win = await waitFor("the window", () => frimWindows(app.display)[0] ?? null);
    xdo("windowsize", "--sync", win, 1280, 800);
    await activateWindow(app.display, win);
    await startSessionIn(d, ws, "Look at this workspace");
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    if (parent) rmSync(parent, { recursive: true, force: true });
  });

  const shot = async (name) => {
    if (!SHOTS) return;
    mkdirSync(SHOTS, { recursive: true });
    await app.screenshot(join(SHOTS, `screen-${name}.png`));
  };
  /** The element's box in the page (CSS pixels are screen pixels here). */
  const box = (css) =>
    app.exec(
      `const el = document.querySelector(arguments[0]);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };`,
      [css],
    );
  /** The window's top-left corner on the screen. */
  const origin = () => {
    const out = x11(app.display, "xwininfo", ["-id", win]);
    const at = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)[1]);
    return { x: at("Absolute upper-left X"), y: at("Absolute upper-left Y") };
  };
  /** Moves the pointer to the middle of the element. */
  async function pointAt(css) {
    const b = await box(css);
    assert.ok(b, `${css} is on the page`);
    xdo("mousemove", "--window", win, Math.round(b.x + b.w / 2), Math.round(b.y + b.h / 2));
  }
  /** The mapped override-redirect windows (tooltips, among others) on the screen. */
  function popupWindows() {
    const tree = x11(app.display, "xwininfo", ["-root", "-children"]);
    const found = [];
    for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)) {
      let info;
      try {
        info = x11(app.display, "xwininfo", ["-id", id]);
      } catch {
        continue; // gone meanwhile
      }
      if (!/Map State: IsViewable/.test(info) || !/Override Redirect State: yes/.test(info)) continue;
      const at = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(info)[1]);
      const w = { id, x: at("Absolute upper-left X"), y: at("Absolute upper-left Y"), w: at("Width"), h: at("Height") };
      if (w.x + w.w > 0 && w.y + w.h > 0) found.push(w); // the window manager's own sits off screen
    }
    return found;
  }
  const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  /** The X windows over the element. */
  async function windowsOver(css) {
    const b = await box(css);
    assert.ok(b, `${css} is on the page`);
    const o = origin();
    const onScreen = { x: o.x + b.x, y: o.y + b.y, w: b.w, h: b.h };
    return popupWindows().filter((w) => overlaps(w, onScreen));
  }

  describe("tooltips and open menus", () => {
    // Each control: hovered until its tooltip shows, clicked (its menu or pop-over opens under
    // the pointer), then the pointer moves a pixel, as a hand does. The menu's first item must
    // have no X window over it.
    const cases = [
      {
        name: "the sidebar's filter pop-over",
        control: "button[aria-label='Filter and group sessions']",
        first: "[role=dialog][aria-label='Filter and group sessions'] .popover-item",
      },
      {
        name: "the session header's actions menu",
        control: "button[aria-label='Session actions']",
        first: "[role=menu][aria-label='Session actions'] button",
      },
      {
        name: "a session row's right-click menu",
        control: ".session-row.selected",
        button: 3,
        first: ".session-context-menu button",
      },
      {
        name: "the browser's ports pop-over",
        mode: "Browser",
        control: ".bp-ports-anchor > button",
        first: "[role=dialog][aria-label='Localhost Ports'] .popover-item",
      },
      {
        name: "the diff's comment box",
        mode: "Diff",
        prepare: () => d.clickButton("notes.txt", "//*[contains(@class,'wb-pills')]"),
        control: "[data-diff-row=add] .wb-comment-btn",
        first: ".wb-comment-box input",
      },
    ];
    for (const c of cases) {
      it(`${c.name}: no tooltip over its first item`, async () => {
        if (c.mode) await d.mode(c.mode);
        await c.prepare?.();
        await d.waitFor(c.control);
        // from a place without a tooltip, so the control's own is the one that shows
        xdo("mousemove", "--window", win, 640, 620);
        await sleep(300);
        await pointAt(c.control);
        // the tooltip shows: the check below would see nothing without one
        await waitFor(`the tooltip of ${c.name}`, () => popupWindows().length > 0, 10000);
        xdo("click", c.button ?? 1);
        await d.waitFor(c.first);
        await sleep(800); // a hand rests a moment on the button, then moves
        xdo("mousemove_relative", "--", -1, -1);
        await sleep(1500); // longer than the engine takes to show a tooltip
        await shot(c.name.replace(/[^A-Za-z]+/g, "-"));
        assert.deepEqual(await windowsOver(c.first), [], `X windows over the first item of ${c.name}`);
        xdo("key", "Escape");
        await d.waitGone(c.first);
      });
    }
  });

  describe("long tool output and the waiting card", () => {
    const widths = () =>
      app.exec(`const t = document.querySelector(".timeline-scroll");
        const out = document.querySelector("pre.tool-call-output");
        return { timeline: [t.scrollWidth, t.clientWidth], output: out && [out.scrollWidth, out.clientWidth],
                 outputRight: out && out.getBoundingClientRect().right, timelineRight: t.getBoundingClientRect().right };`);

    it("opened output of long lines scrolls in its own box; the conversation never scrolls sideways", async (t) => {
      await d.mode("Code");
      const answers = await app.exec("return document.querySelectorAll(\"button[title='Copy response']\").length");
      await d.type("textarea.composer-textarea", '[[tool:grep {"pattern":"needle"}]]\uE007');
      await waitFor(
        "the answer",
        async () =>
          (await app.exec("return document.querySelectorAll(\"button[title='Copy response']\").length")) > answers,
      );
      // the turn's steps are folded once it ends: unfold the one that ran the tool
      await d.clickButton("Running Grep");
      await d.waitFor("button.tool-call-row");
      await d.click("button.tool-call-row"); // the conversation's one tool row so far
      await d.waitFor("pre.tool-call-output");
      await sleep(300);
      const w = await widths();
      t.diagnostic(`widths: ${JSON.stringify(w)}`);
      await shot("tool-output");
      assert.equal(w.timeline[0], w.timeline[1], `the conversation's scroll width ${JSON.stringify(w)}`);
      assert.ok(w.output[0] > w.output[1], `the output scrolls in its own box: ${JSON.stringify(w)}`);
      assert.ok(
        w.outputRight <= w.timelineRight,
        `the output's box ends inside the conversation: ${JSON.stringify(w)}`,
      );
    });

    it("a tool that waits is scrolled into view when it appears, though the user had scrolled up", async (t) => {
      // The user reads the output above while the turn runs: the conversation stays scrolled up
      // (at each frame, as a hand on the wheel would) until the card is there.
      await d.type(
        "textarea.composer-textarea",
        '[[slow]] [[tool:create_file {"path":"made.txt","content":"x"}]]\uE007',
      );
      await app.exec(`const t = document.querySelector(".timeline-scroll");
        const up = () => { if (document.querySelector(".approval-card")) return; t.scrollTop = 0; requestAnimationFrame(up); };
        up();`);
      await d.waitFor(".approval-card");
      await sleep(500);
      const seen = await app.exec(`const t = document.querySelector(".timeline-scroll").getBoundingClientRect();
        const c = document.querySelector(".approval-card").getBoundingClientRect();
        return { top: c.top - t.top, bottom: t.bottom - c.bottom, scrollTop: document.querySelector(".timeline-scroll").scrollTop };`);
      t.diagnostic(`the card against the conversation's view: ${JSON.stringify(seen)}`);
      await shot("card-in-view");
      assert.ok(seen.top >= 0 && seen.bottom >= 0, `the card within the conversation's view: ${JSON.stringify(seen)}`);
      assert.equal((await widths()).timeline[0], (await widths()).timeline[1]);
      await d.click(".approval-card .btn-primary");
      await d.waitGone(".approval-card");
      await waitFor("the turn's end", () =>
        app.exec("return document.querySelector(\"button[aria-label='Stop Agent']\") === null"),
      );
    });
  });

  describe("boxes at the default pane width", () => {
    /** The placeholder's drawn width and the room the box has for it. */
    const room = (css) =>
      app.exec(
        `const el = document.querySelector(arguments[0]);
        const cs = getComputedStyle(el);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = cs.font;
        const content = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
        const pane = el.closest(".wb-pane").getBoundingClientRect();
        const r = el.getBoundingClientRect();
        return { placeholder: Math.ceil(ctx.measureText(el.placeholder).width), content, left: r.left, right: r.right,
                 paneLeft: pane.left, paneRight: pane.right };`,
        [css],
      );
    const cases = [
      { name: "the browser's address box", mode: "Browser", box: "input.bp-address" },
      {
        name: "the diff comment box",
        mode: "Diff",
        async open() {
          await d.clickButton("notes.txt", "//*[contains(@class,'wb-pills')]");
          await d.waitFor("[data-diff-row=add] .wb-comment-btn");
          await d.click("[data-diff-row=add] .wb-comment-btn");
        },
        box: ".wb-comment-box input",
      },
    ];
    for (const c of cases) {
      it(`${c.name} shows all of its placeholder inside the pane`, async (t) => {
        await d.mode(c.mode);
        await c.open?.();
        await d.waitFor(c.box);
        const r = await room(c.box);
        t.diagnostic(`room: ${JSON.stringify(r)}`);
        await shot(c.name.replace(/[^A-Za-z]+/g, "-"));
        assert.ok(
          r.placeholder <= r.content,
          `placeholder ${r.placeholder} px in ${r.content} px: ${JSON.stringify(r)}`,
        );
        assert.ok(r.left >= r.paneLeft && r.right <= r.paneRight, `inside the pane: ${JSON.stringify(r)}`);
        xdo("key", "Escape");
      });
    }

    it("the terminal's input has the keyboard when the Term mode opens", async () => {
      await d.mode("Code");
      await d.mode("Term");
      await waitFor("the terminal's input focused", () =>
        app.exec("return document.activeElement?.getAttribute('aria-label') === 'Terminal command'"),
      );
      xdo("type", "--delay", 25, "echo typed-here");
      xdo("key", "Return");
      await d.waitText(".wb-term-stdout", "typed-here");
    });
  });

  describe("the SSH host form", () => {
    it("a key typed just before a click on the next field lands in the field it was typed in", async () => {
      await d.clickButton("Frim Computers");
      await d.waitFor(".computers-page");
      await d.click("button[title='Register an SSH host the agent can execute on']");
      const field = (placeholder) => `.ssh-form input[placeholder='${placeholder}']`;
      const host = field("192.168.1.40");
      const user = field("deploy");
      await d.click(host);
      xdo("type", "--delay", 25, "build");
      await waitFor("the typed host", () =>
        app.exec("return document.querySelector(arguments[0]).value === 'build'", [host]),
      );
      // the pointer already rests on the next field; the last key and the click come together
      await pointAt(user);
      await sleep(300);
      // one xdotool run: the click follows the last keys within a few ms
      xdo("key", "--delay", 2, "x", "y", "z", "click", 1);
      await waitFor("the click to focus the next field", () =>
        app.exec("return document.activeElement === document.querySelector(arguments[0])", [user]),
      );
      await sleep(300);
      const values = await app.exec(
        "return [document.querySelector(arguments[0]).value, document.querySelector(arguments[1]).value]",
        [host, user],
      );
      assert.deepEqual(values, ["buildxyz", ""], "host field, user field");
    });
  });
});
