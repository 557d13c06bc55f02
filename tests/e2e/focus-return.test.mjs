// A working session by keyboard in the real program under Xvfb, with real X key events
// (xdotool): after each step the test reads from the page where the keyboard is. Whatever
// closes (a form, a pop-over, a menu, a comment box, an editor) gives the keyboard back to the
// control that opened it or to the next one to act on, never to the page's body; menus and
// pop-overs take arrows, Home and End; a diff is one Tab stop with Up and Down between lines.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor, x11 } from "./harness.mjs";
import { activateWindow, frimWindows } from "./page.mjs";
import { driver, freshHome, git, homeEnv, initRepo, missingTools, startProgram } from "./workbench-support.mjs";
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

const COMPOSER = "textarea.composer-textarea";

describe("a session by keyboard in the real program", { skip: missing(), timeout: 300000 }, () => {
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
    initRepo(ws);
    // "a.txt" is the first file git lists as changed; the agent edits another one.
    writeFileSync(join(ws, "a.txt"), "alpha\n");
    writeFileSync(join(ws, "z.txt"), "one\ntwo\nthree\n");
    git(ws, "add", "-A");
    git(ws, "commit", "-qm", "base");
    writeFileSync(join(ws, "a.txt"), "alpha changed\n");
    app = await startProgram(homeEnv(home), provider.baseUrl, {}, { defaultAutonomy: "high" });
    d = driver(app);
    xdo = (...args) => x11(app.display, "xdotool", args.map(String));
    win = await waitFor("the window", () => frimWindows(app.display)[0] ?? null);
    await activateWindow(app.display, win);
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const type = (text) => xdo("type", "--delay", 25, text);
  const keys = (...names) => xdo("key", "--delay", 80, ...names);
  /** Where the keyboard is: the focused element's tag, name, pressed state and text. */
  const focus = () =>
    app.exec(
      `const el = document.activeElement;
      if (!el || el === document.body) return { tag: "body" };
      return {
        tag: el.tagName.toLowerCase(),
        composer: el.matches(arguments[0]),
        label: el.getAttribute("aria-label") || el.getAttribute("title") || "",
        text: (el.textContent || "").trim().slice(0, 40),
        value: "value" in el ? el.value : null,
        placeholder: el.getAttribute("placeholder"),
        menu: el.closest("[role=menu], .frim-popover")?.getAttribute("aria-label") ?? null,
      };`,
      [COMPOSER],
    );
  async function focusOn(what, check) {
    let last;
    try {
      await waitFor(what, async () => check((last = await focus())), 15000);
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : error}: focus ${JSON.stringify(last)}`);
    }
  }
  /** Puts the keyboard on `css` to start a step from there, as a Tab to it would. */
  const focusStart = async (css) => {
    await d.waitFor(css);
    await app.exec("document.querySelector(arguments[0]).focus({ focusVisible: true })", [css]);
    await focusOn(`the start at ${css}`, (f) => f.tag !== "body");
  };
  const shot = async (name) => {
    if (!SHOTS) return;
    mkdirSync(SHOTS, { recursive: true });
    await app.screenshot(join(SHOTS, `keyboard-${name}.png`));
  };
  const turnEnded = () =>
    waitFor("the turn's end", async () =>
      app.exec("return document.querySelector(\"button[aria-label='Stop Agent']\") === null"),
    );

  it("Add folder: Enter picks the new folder and goes to the prompt box; Esc goes back to Add folder", async () => {
    await d.waitFor("h1.new-session-heading");
    const addButton = "button[title='Add a local workspace folder']";
    await focusStart(addButton);
    keys("Return");
    await focusOn("the folder field", (f) => f.placeholder === "/path/to/project");
    type(ws);
    keys("Return");
    await focusOn("the prompt box after Enter", (f) => f.composer);
    await d.waitFor(`button[title='${ws}'][aria-pressed='true']`);

    await focusStart(addButton);
    keys("Return");
    await focusOn("the folder field", (f) => f.placeholder === "/path/to/project");
    type("/not/added");
    keys("Escape");
    await focusOn("Add folder after Esc", (f) => f.label === "Add a local workspace folder");
    assert.equal(await app.exec("return document.querySelector(\"button[title='/not/added']\")"), null);

    await app.exec("document.querySelector(arguments[0]).focus()", [COMPOSER]);
    type('[[tool:edit_file {"path":"z.txt","old_str":"two","new_str":"two edited"}]]');
    keys("Return");
    await d.waitFor("button[title='Copy response']", 30000);
    await turnEnded();
  });

  it("an agent's edit shows the edited file in Diff, not the first changed one", async () => {
    await d.waitText(".preview-mode-btn.active", "Diff");
    await d.waitText(".wb-diff-path", "z.txt");
    await d.waitText("[data-testid=diff-lines]", "two edited");
    assert.equal(readFileSync(join(ws, "z.txt"), "utf8"), "one\ntwo edited\nthree\n");
    await shot("diff-edited-file");
  });

  it("the diff is one Tab stop: Up and Down move between lines, the focused line shows its +; a comment box gives the keyboard back to its line", async () => {
    const stops = () =>
      app.exec(
        "return [...document.querySelectorAll('[data-testid=diff-lines] button')].filter((b) => b.tabIndex >= 0).length",
      );
    assert.equal(await stops(), 1, "one Tab stop among the diff's lines");
    await focusStart("[data-testid=diff-lines] button[tabindex='0']");
    const first = (await focus()).label;
    keys("Down");
    await focusOn("the next line", (f) => f.label.startsWith("Comment on line") && f.label !== first);
    keys("Down");
    keys("Up");
    await focusOn("a line again", (f) => f.label.startsWith("Comment on line"));
    const line = (await focus()).label;
    assert.equal(await stops(), 1, "still one Tab stop, now on the line reached");
    const plus = await app.exec("const s = getComputedStyle(document.activeElement); return s.color;");
    assert.notEqual(plus, "rgba(0, 0, 0, 0)", "the focused line's + is drawn");
    await shot("diff-line-focused");

    keys("Return");
    await focusOn("the comment box", (f) => f.tag === "input" && (f.placeholder ?? "").startsWith("Review comment"));
    keys("Escape");
    await focusOn("the line after Esc", (f) => f.label === line);
    keys("Return");
    await focusOn("the comment box", (f) => f.tag === "input" && (f.placeholder ?? "").startsWith("Review comment"));
    type("please keep this");
    keys("Return");
    await d.waitFor("[data-diff-comment]");
    await focusOn("the line after the send", (f) => f.label === line);
    await turnEnded();
  });

  it("Ctrl+S in the inline editor leaves the keyboard on the edit button", async () => {
    await d.mode("Code");
    await focusStart("button[aria-label='Edit file']");
    keys("Return");
    await focusOn("the editor", (f) => f.label === "File editor");
    keys("ctrl+End");
    type(" more");
    keys("ctrl+s");
    await waitFor("the saved file", () => readFileSync(join(ws, "z.txt"), "utf8").includes(" more"));
    await focusOn("the edit button after the save", (f) => f.label === "Edit file");
  });

  it("the autonomy pop-over, the session's ... menu and a row's menu take arrows, Home, End, Enter and Esc", async () => {
    // The autonomy pop-over, opened from its pill by Enter, starts on its first item.
    const pill = "button[title^='Autonomy Level']";
    await focusStart(pill);
    keys("Return");
    await focusOn("the first level", (f) => f.menu === "Autonomy Level" && f.text.startsWith("Manual"));
    keys("End");
    await focusOn("the last level", (f) => f.text.startsWith("Auto · High"));
    keys("Home");
    await focusOn("the first level", (f) => f.text.startsWith("Manual"));
    keys("Down");
    await focusOn("the second level", (f) => f.text.startsWith("Auto · Low"));
    keys("Up", "Up");
    await focusOn("round to the last level", (f) => f.text.startsWith("Auto · High"));
    keys("Home", "Return");
    await d.waitGone(".frim-popover[aria-label='Autonomy Level']");
    await focusOn("the autonomy pill after a choice", (f) => f.label.startsWith("Autonomy Level"));
    await d.waitText(pill, "Manual");

    // The session's "..." menu: Esc, Rename and Delete all come back to "Session actions".
    const actions = "button[aria-label='Session actions']";
    await focusStart(actions);
    keys("Return");
    await focusOn("the menu's first item", (f) => f.menu === "Session actions" && f.text === "Rename session");
    keys("Down");
    await focusOn("the menu's second item", (f) => f.text.endsWith("session") && f.text !== "Rename session");
    keys("Escape");
    await d.waitGone(".frim-popover[aria-label='Session actions']");
    await focusOn("Session actions after Esc", (f) => f.label === "Session actions");
    for (const [name, path] of [
      ["Rename Session", ["Return"]],
      ["Delete Session?", ["End", "Return"]],
    ]) {
      keys("Return");
      await focusOn("the menu's first item", (f) => f.menu === "Session actions");
      keys(...path);
      await d.waitFor(`[role=dialog][aria-label='${name}']`);
      keys("Escape");
      await d.waitGone(`[role=dialog][aria-label='${name}']`);
      await focusOn(`Session actions after ${name}`, (f) => f.label === "Session actions");
    }

    // A row's menu, opened by the pointer: arrows reach it; an item gives the keyboard back.
    const row = await app.exec(
      `const r = document.querySelector(".session-row.selected").getBoundingClientRect();
       return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    );
    xdo("mousemove", "--window", win, row.x, row.y);
    xdo("click", 3);
    await d.waitFor(".session-context-menu");
    keys("Down");
    await focusOn("the row menu's first item", (f) => f.text === "Rename");
    keys("End");
    await focusOn("the row menu's last item", (f) => f.text === "Delete session");
    keys("Home", "Down", "Return"); // Pin to Top
    await d.waitGone(".session-context-menu");
    await focusOn("focus after the row menu's item", (f) => f.tag !== "body");
    assert.notEqual((await focus()).menu, "Session menu", "not left in the closed menu");
    await shot("row-menu-closed");
  });

  it("the terminal keeps what is typed while a command runs and runs it next; the keyboard stays in its field", async () => {
    keys("ctrl+grave");
    await focusOn("the terminal's field", (f) => f.label === "Terminal command");
    type("sleep 3; echo first");
    keys("Return");
    await d.waitFor(".wb-term-running");
    type("echo second");
    await waitFor("the typed text kept", async () => (await focus()).value === "echo second");
    keys("Return");
    await d.waitText(".wb-term-running", "next: echo second");
    await shot("terminal-running");
    await waitFor(
      "both commands run",
      async () => (await d.texts(".wb-term-stdout")).map((t) => t.trim()).join(",") === "first,second",
      30000,
    );
    await focusOn("the terminal's field after the commands", (f) => f.label === "Terminal command");
  });

  it("Ctrl+Shift+B puts the keyboard in the browser preview's address box", async () => {
    await app.exec("document.querySelector(arguments[0]).focus()", [COMPOSER]);
    keys("ctrl+shift+b");
    await focusOn("the address box", (f) => f.label === "Address");
  });
});
