// A day by keyboard alone, in the real program under Xvfb and openbox with real X keys (xdotool):
// the window takes the keyboard at launch, keys act on what is shown and say what they changed,
// F6 and Shift+F6 lead out of any control to the window's other regions, and no menu of the web
// engine's own shows in the program's window (a sidebar row's keys open the row's own menu).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { createServer } from "node:http";
import { launchApp, serveOnLoopback, waitFor, x11 } from "./harness.mjs";
import { activateWindow, frimWindows, storedSessions } from "./page.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const COMPOSER = "textarea.composer-textarea";
const WELCOME = "sess-welcome-frim";

function missing() {
  const tools = missingTools();
  if (tools) return tools;
  for (const tool of ["xdotool", "xwininfo", "xprop"]) {
    try {
      execFileSync("which", [tool], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return false;
}

/** The window's user time and startup id as xprop shows them. */
function windowProps(display, win) {
  const text = x11(display, "xprop", ["-id", String(win), "_NET_WM_USER_TIME", "_NET_STARTUP_ID"]);
  return {
    userTime: Number(/_NET_WM_USER_TIME\(CARDINAL\) = (\d+)/.exec(text)?.[1] ?? 0),
    startupId: /_NET_STARTUP_ID\(UTF8_STRING\) = "([^"]*)"/.exec(text)?.[1] ?? null,
  };
}

function activeWindow(display) {
  const m = /window id # (0x[0-9a-f]+)/i.exec(x11(display, "xprop", ["-root", "_NET_ACTIVE_WINDOW"]));
  return m ? Number(m[1]) : 0;
}

/**
 * The menus shown on the screen: mapped top-level windows that call themselves a menu. The
 * engine's page menu is one (a pop-up menu of the toolkit); the page's own menus are drawn in
 * the page and are none.
 */
function menuWindows(display) {
  const ids = x11(display, "xwininfo", ["-root", "-children"])
    .split("\n")
    .map((line) => /^\s+(0x[0-9a-f]+)/.exec(line)?.[1])
    .filter((id) => id !== undefined);
  return ids.filter((id) => {
    try {
      return (
        /Map State: IsViewable/.test(x11(display, "xwininfo", ["-id", id])) &&
        /_NET_WM_WINDOW_TYPE_(POPUP_MENU|DROPDOWN_MENU|MENU)/.test(
          x11(display, "xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]),
        )
      );
    } catch {
      return false; // gone meanwhile
    }
  });
}

describe("the keyboard alone in the real program", { skip: missing(), timeout: 300000 }, () => {
  let provider;
  let home;
  let ws;
  let app;
  let d;
  let xdo;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    ws = join(home, "project");
    mkdirSync(ws);
    // No window is activated by the test: taking the keyboard at launch is the program's own doing.
    app = await startProgram(homeEnv(home), provider.baseUrl);
    d = driver(app);
    xdo = (...args) => x11(app.display, "xdotool", args.map(String));
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const type = (text) => xdo("type", "--delay", 25, text);
  const keys = (...names) => xdo("key", "--delay", 60, ...names);
  const composerValue = () => app.exec("return document.querySelector(arguments[0])?.value ?? null", [COMPOSER]);
  /** Where focus is: the window's part around it and the element itself. */
  const focus = () =>
    app.exec(
      `const el = document.activeElement;
      if (!el || el === document.body) return { region: null, tag: "body" };
      const region = el.closest(".composer-container") ? "composer"
        : el.closest(".preview-pane") ? "workbench"
        : el.closest(".frim-sidebar") ? "sidebar"
        : el.closest(".windows-content-frame") ? "main" : null;
      return {
        region,
        tag: el.tagName.toLowerCase(),
        composer: el.matches(arguments[0]),
        label: el.getAttribute("aria-label") || el.getAttribute("title") || (el.textContent || "").trim().slice(0, 40),
        text: (el.textContent || "").trim().slice(0, 40),
        className: typeof el.className === "string" ? el.className : "",
        sessionId: el.getAttribute("data-session-id"),
        pressed: el.getAttribute("aria-pressed"),
        role: el.getAttribute("role"),
        ring: el.matches(":focus-visible"),
      };`,
      [COMPOSER],
    );
  /** Waits until the focused element passes `check`; a failure says where focus is. */
  async function focusOn(what, check) {
    try {
      await waitFor(what, async () => check(await focus()), 15000);
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : error}: focus ${JSON.stringify(await focus())}`);
    }
  }
  const shot = async (name) => {
    if (!SHOTS) return;
    mkdirSync(SHOTS, { recursive: true });
    await app.screenshot(join(SHOTS, `keyboard-${name}.png`));
  };
  const toastSaying = (title, description) =>
    waitFor(
      `the toast ${title} / ${description}`,
      async () => (await d.toasts()).some((t) => t.includes(title) && t.includes(description)),
      15000,
    );
  const storedSettings = async () =>
    JSON.parse(await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || "{}"`));

  it("the window takes the keyboard at launch: active, with a real user time, and keys typed at once reach the prompt box", async () => {
    const win = Number(await waitFor("the window", () => frimWindows(app.display)[0] ?? null));
    await d.waitFor("h1.new-session-heading");
    await focusOn("the prompt box focused in the page", (f) => f.composer);
    await waitFor("the window to be the active one", () => activeWindow(app.display) === win, 15000);
    assert.notEqual(windowProps(app.display, win).userTime, 0, "the window carries a user time");
    type("typed at launch");
    await waitFor("the typing in the prompt box", async () => (await composerValue()) === "typed at launch", 15000);
    await shot("launch");
    keys("ctrl+a", "BackSpace");
    await waitFor("an empty prompt box", async () => (await composerValue()) === "", 15000);
  });

  it("launched with a startup-notification id, the window names it and takes the keyboard", async () => {
    const launched = await launchApp({ env: { DESKTOP_STARTUP_ID: "frim-keyboard-test-launch" } });
    try {
      const win = Number(await waitFor("the window", () => frimWindows(launched.display)[0] ?? null));
      await waitFor("the window to be the active one", () => activeWindow(launched.display) === win, 15000);
      const props = windowProps(launched.display, win);
      assert.equal(props.startupId, "frim-keyboard-test-launch");
      assert.notEqual(props.userTime, 0, "the window carries a user time");
      await waitFor("the prompt box focused in the page", () =>
        launched.exec("return document.activeElement?.matches(arguments[0]) === true", [COMPOSER]),
      );
      x11(launched.display, "xdotool", ["type", "--delay", "25", "at once"]);
      await waitFor(
        "the typing in the prompt box",
        () =>
          launched.exec("return document.querySelector(arguments[0])?.value", [COMPOSER]).then((v) => v === "at once"),
        15000,
      );
    } finally {
      await launched.close();
    }
  });

  it("on the new-session view, Tab, Shift+Tab and Ctrl+L change the defaults its pills show and say so; the session behind the view stays as it was", async () => {
    await d.waitFor("h1.new-session-heading");
    const welcomeBefore = (await storedSessions(app)).find((s) => s.id === WELCOME) ?? null;
    await focusOn("the prompt box", (f) => f.composer);
    const pill = (title) => app.exec("return document.querySelector(`button[title='${arguments[0]}']`)", [title]);
    assert.ok(await pill("Autonomy Level (Ctrl+L)"));
    const autonomyPill = () =>
      app.exec("return document.querySelector(\"button[title='Autonomy Level (Ctrl+L)']\").textContent");
    const specPressed = () =>
      app.exec(
        "return document.querySelector(\"button[title='Toggle Spec Mode (Shift+Tab)']\").getAttribute('aria-pressed')",
      );
    const reasoningBars = () =>
      app.exec("return document.querySelectorAll('button[title^=\"Model & Reasoning\"] .level-bar.filled').length");
    assert.equal((await storedSettings()).defaultAutonomy, "manual");
    assert.equal(await autonomyPill(), "Manual");

    keys("ctrl+l");
    await toastSaying("Autonomy updated", "Switched to LOW");
    await waitFor("the pill to show the new level", async () => (await autonomyPill()) === "Auto", 15000);
    assert.equal((await storedSettings()).defaultAutonomy, "low");

    const specBefore = await specPressed();
    keys("shift+Tab");
    await toastSaying("Spec Mode", "ON");
    await waitFor("the Spec Mode pill pressed", async () => (await specPressed()) === "true", 15000);
    assert.equal(specBefore, "false");
    assert.equal((await storedSettings()).defaultSpecMode, true);
    keys("shift+Tab");
    await toastSaying("Spec Mode", "OFF");
    await waitFor("the Spec Mode pill released", async () => (await specPressed()) === "false", 15000);

    const bars = await reasoningBars();
    keys("Tab");
    await toastSaying("Reasoning level", "HIGH");
    await waitFor("the model pill to show the level", async () => (await reasoningBars()) !== bars, 15000);
    assert.equal((await storedSettings()).defaultReasoning, "high");
    assert.equal((await focus()).composer, true, "the keys kept focus in the prompt box");
    await shot("new-session-keys");

    // Past the sessions' save delay, the session the view hides is as it was, in the file too.
    await new Promise((r) => setTimeout(r, 2500));
    const welcomeAfter = (await storedSessions(app)).find((s) => s.id === WELCOME) ?? null;
    assert.deepEqual(welcomeAfter, welcomeBefore);
    const shown = await app.exec(
      "return document.querySelector(\"button[title='Autonomy Level (Ctrl+L)']\") !== null && document.querySelector('h1.new-session-heading') !== null",
    );
    assert.ok(shown, "still on the new-session view");
  });

  it("no engine menu: none on a right click outside a text field, a text field's own editing menu; Shift+F10 and the menu key on a row open the row's menu, with arrows, Home and End, and Esc back to the row", async () => {
    const win = Number(frimWindows(app.display)[0]);
    await activateWindow(app.display, win);
    const geometry = x11(app.display, "xdotool", ["getwindowgeometry", String(win)]);
    const [wx, wy] = (/Position: (\d+),(\d+)/.exec(geometry) ?? []).slice(1).map(Number);
    /** Screen position of a point of `css`'s box, given as fractions of its width and height. */
    const at = async (css, fx, fy) => {
      const r = await app.exec(
        "const b = document.querySelector(arguments[0]).getBoundingClientRect(); return [b.left, b.top, b.width, b.height];",
        [css],
      );
      return [Math.round(wx + r[0] + r[2] * fx), Math.round(wy + r[1] + r[3] * fy)];
    };
    assert.deepEqual(menuWindows(app.display), [], "no menu at first");

    // A text field keeps its editing menu: the way to find a menu finds this one.
    const [tx, ty] = await at(COMPOSER, 0.3, 0.5);
    xdo("mousemove", tx, ty, "click", 3);
    await waitFor("the text field's menu", () => menuWindows(app.display).length === 1, 15000);
    await shot("text-field-menu");
    keys("Escape");
    await waitFor("the text field's menu gone", () => menuWindows(app.display).length === 0, 15000);

    // Outside text fields there is none, wherever the click.
    for (const [css, fx, fy] of [
      [".windows-content-frame", 0.5, 0.95],
      ["h1.new-session-heading", 0.5, 0.5],
      [".frim-sidebar", 0.5, 0.7],
    ]) {
      const [x, y] = await at(css, fx, fy);
      xdo("mousemove", x, y, "click", 3);
      await new Promise((r) => setTimeout(r, 1500));
      assert.deepEqual(menuWindows(app.display), [], `no menu after a right click on ${css}`);
    }
    await shot("right-click-empty");

    const row = `.session-row[data-session-id='${WELCOME}']`;
    const item = (label) => (f) => f.role === "menuitem" && f.label === label;
    for (const key of ["shift+F10", "Menu"]) {
      await app.exec("document.querySelector(arguments[0]).focus()", [row]);
      await focusOn("the row", (f) => f.sessionId === WELCOME);
      keys(key);
      await d.waitFor("[role=menu]");
      await focusOn(`${key}: the menu's first item`, item("Rename"));
      assert.deepEqual(menuWindows(app.display), [], `no engine menu on ${key}`);
      await shot(`row-menu-${key}`);
      keys("Down");
      await focusOn("the second item", item("Pin to Top"));
      keys("End");
      await focusOn("the last item", item("Delete session"));
      keys("Home");
      await focusOn("the first item again", item("Rename"));
      keys("Up");
      await focusOn("round to the last item", item("Delete session"));
      keys("Escape");
      await d.waitGone("[role=menu]");
      await focusOn("the row again", (f) => f.sessionId === WELCOME);
    }
    assert.deepEqual(menuWindows(app.display), []);
  });

  it("from the new-session view's prompt box, one Shift+F6 reaches the workspace pills and one F6 comes back", async () => {
    await app.exec("document.querySelector(arguments[0]).focus()", [COMPOSER]);
    await focusOn("the prompt box", (f) => f.composer);
    keys("shift+F6");
    await focusOn("the picked workspace pill", (f) => f.region === "main" && f.text === "Home" && f.pressed === "true");
    assert.equal((await focus()).ring, true, "drawn with its focus ring");
    await shot("shift-f6-to-pills");
    keys("F6");
    await focusOn("the prompt box again", (f) => f.composer);
  });

  it("F6 and Shift+F6 step round the sidebar, the conversation, the composer and the workbench, from a text field too, each region keeping its last control; a modal window keeps the keyboard", async () => {
    await startSessionIn(d, ws, "first prompt");
    await app.exec("document.querySelector(arguments[0]).focus()", [COMPOSER]);
    type("some text");
    await waitFor("the typing", async () => (await composerValue()) === "some text", 15000);

    const round = ["workbench", "sidebar", "main", "composer"];
    for (const region of round) {
      keys("F6");
      await focusOn(`F6 to ${region}`, (f) => f.region === region);
    }
    assert.equal((await focus()).composer, true, "round to the prompt box");
    assert.equal(await composerValue(), "some text", "F6 typed nothing");
    for (const region of [...round].reverse().slice(1).concat("composer")) {
      keys("shift+F6");
      await focusOn(`Shift+F6 to ${region}`, (f) => f.region === region);
    }

    // What a region gives focus to the first time: the open session's row, the conversation.
    keys("shift+F6", "shift+F6");
    await focusOn("the open session's row", (f) => f.region === "sidebar" && f.sessionId !== null);
    // Moved on inside the sidebar, the sidebar keeps that control.
    keys("shift+Tab");
    await focusOn("another control of the sidebar", (f) => f.region === "sidebar" && f.sessionId === null);
    const kept = await focus();
    keys("F6");
    await focusOn("the conversation", (f) => f.region === "main");
    await shot("f6-conversation");
    keys("F6", "F6", "F6");
    await focusOn("the sidebar's last control", (f) => f.region === "sidebar" && f.label === kept.label);
    await shot("f6-sidebar-kept");

    // In a modal window the keys leave focus where it is.
    keys("ctrl+comma");
    await d.waitFor("[role=dialog][aria-label='Settings']");
    await waitFor("focus in Settings", () =>
      app.exec("return document.activeElement?.closest(\"[role=dialog][aria-label='Settings']\") !== null"),
    );
    await app.exec("window.__focusInDialog = document.activeElement");
    keys("F6", "shift+F6", "F6");
    await new Promise((r) => setTimeout(r, 500));
    assert.ok(
      await app.exec("return document.activeElement === window.__focusInDialog"),
      `F6 and Shift+F6 in a modal window move nothing: focus ${JSON.stringify(await focus())}`,
    );
    keys("Escape");
    await d.waitGone("[role=dialog][aria-label='Settings']");
  });

  it("a browser window, the user's own browsing, keeps the engine's menu", async () => {
    const site = await serveOnLoopback(
      createServer((_req, res) =>
        res.writeHead(200, { "Content-Type": "text/html" }).end("<!doctype html><title>Browsed</title><p>a page</p>"),
      ),
      null,
    );
    try {
      const reply = await app.invoke("open_native_browser_tab", {
        title: "Browsed",
        url: `http://127.0.0.1:${site.port}/`,
      });
      assert.deepEqual(reply, { ok: true, value: null });
      const win = await waitFor("the browser window", () => {
        try {
          return xdo("search", "--onlyvisible", "--name", "^Browsed$").trim().split("\n")[0] || null;
        } catch {
          return null;
        }
      });
      await activateWindow(app.display, win);
      const geometry = xdo("getwindowgeometry", win);
      const [x, y] = (/Position: (\d+),(\d+)/.exec(geometry) ?? []).slice(1).map(Number);
      xdo("mousemove", x + 300, y + 300, "click", 3);
      await waitFor("the engine's menu", () => menuWindows(app.display).length === 1, 15000);
      await shot("browser-window-menu");
      keys("Escape");
      await waitFor("the menu gone", () => menuWindows(app.display).length === 0, 15000);
    } finally {
      await site.close();
    }
  });
});
