// Where the keyboard is after the window changes, in the real program under Xvfb with real X key
// events (xdotool): the text typed goes to the focused element, whatever it is, just as a person's
// typing does. Each step types and then reads where the text went.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { sleep, waitFor, x11 } from "./harness.mjs";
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

const COMPOSER = "textarea.composer-textarea";

describe("keyboard focus in the real program", { skip: missing(), timeout: 240000 }, () => {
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
    app = await startProgram(homeEnv(home), provider.baseUrl);
    d = driver(app);
    xdo = (...args) => x11(app.display, "xdotool", args.map(String));
    const win = await waitFor("the window", () => frimWindows(app.display)[0] ?? null);
    await activateWindow(app.display, win);
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const type = (text) => xdo("type", "--delay", 25, text);
  const keys = (...names) => xdo("key", "--delay", 60, ...names);
  const composerValue = () => app.exec("return document.querySelector(arguments[0])?.value ?? null", [COMPOSER]);
  /** What has focus: the element's tag, its label or text, and the dialog around it, if any. */
  const focus = () =>
    app.exec(
      `const el = document.activeElement;
      if (!el || el === document.body) return { tag: "body" };
      return {
        tag: el.tagName.toLowerCase(),
        composer: el.matches(arguments[0]),
        label: el.getAttribute("aria-label") || (el.textContent || "").trim().slice(0, 40),
        dialog: el.closest("[role=dialog]")?.getAttribute("aria-label") ?? null,
        card: el.closest(".approval-card") !== null,
        first: el === document.querySelector(".approval-card button"),
        ring: el.matches(":focus-visible"),
      };`,
      [COMPOSER],
    );
  const shot = async (name) => {
    if (!SHOTS) return;
    mkdirSync(SHOTS, { recursive: true });
    await app.screenshot(join(SHOTS, `focus-${name.replace(/[^A-Za-z0-9]+/g, "-")}.png`));
  };
  /** Types `text` and waits until the composer holds it: typing there goes on. */
  async function typedIntoComposer(text, what) {
    const before = (await composerValue()) ?? "";
    type(text);
    try {
      await waitFor(
        `the text typed ${what} in the composer`,
        async () => (await composerValue()) === before + text,
        15000,
      );
    } catch (error) {
      throw new Error(
        `${error instanceof Error ? error.message : error}: composer ${JSON.stringify(await composerValue())}, focus ${JSON.stringify(await focus())}`,
      );
    }
  }
  /** Waits until the focused element passes `check`; a failure says where focus is. */
  async function focusOn(what, check) {
    try {
      await waitFor(what, async () => check(await focus()), 15000);
    } catch (error) {
      throw new Error(
        `${error instanceof Error ? error.message : error}: focus ${JSON.stringify(await focus())}, composer ${JSON.stringify(await composerValue())}`,
      );
    }
  }
  async function clearComposer() {
    keys("ctrl+a", "BackSpace");
    await waitFor("an empty composer", async () => (await composerValue()) === "", 15000);
  }
  const answers = () => app.exec("return document.querySelectorAll(\"button[title='Copy response']\").length");
  const toolPrompt = (file) => `[[tool:create_file {"path":"${file}","content":"made"}]]`;

  it("at start the new-session view's composer has focus", async () => {
    await d.waitFor("h1.new-session-heading");
    await typedIntoComposer("typed at start", "at start");
    await shot("start");
    await clearComposer();
  });

  it("after the first send, a send by the button, an approval and a denial, typing goes on in the composer", async () => {
    await startSessionIn(d, ws, "first prompt");
    await typedIntoComposer("after the first send", "after the first send");

    const steps = [
      {
        name: "a send by the button",
        async act() {
          const seen = await answers();
          await d.click("button[aria-label='Send message']");
          await waitFor("the answer", async () => (await answers()) > seen);
        },
      },
      ...[
        { name: "an approval", button: ".approval-card .btn-primary", file: "approved.txt", made: true },
        { name: "a denial", button: ".approval-card .btn-secondary", file: "denied.txt", made: false },
      ].map((step) => ({
        name: step.name,
        async act() {
          await clearComposer();
          type(toolPrompt(step.file));
          keys("Return");
          await d.waitFor(".approval-card");
          await d.click(step.button);
          await d.waitGone(".approval-card");
          await waitFor(
            "the turn's end",
            async () => await app.exec("return document.querySelector(\"button[aria-label='Stop Agent']\") === null"),
          );
          assert.equal(existsSync(join(ws, step.file)), step.made, `${step.file} made: ${step.made}`);
        },
      })),
    ];
    for (const step of steps) {
      await step.act();
      await typedIntoComposer(` after ${step.name}`, `after ${step.name}`);
      await shot(step.name.replaceAll(" ", "-"));
    }
  });

  it("while a tool waits, Tab from the composer, empty or not, reaches its first button; Enter and Space act; Enter typed as the card appears never approves", async () => {
    await clearComposer();
    type(toolPrompt("typed-over.txt"));
    keys("Return");
    // Someone still typing lines as the card comes up: each Enter stays in the composer.
    for (let i = 0; i < 6; i++) {
      type(`still typing ${i}`);
      keys("Return");
      await sleep(100);
    }
    await d.waitFor(".approval-card");
    type("more");
    keys("Return");
    await waitFor("the typing to arrive", async () => ((await composerValue()) ?? "").endsWith("more"), 15000);
    assert.equal((await focus()).composer, true, "the card never takes focus by itself");
    assert.equal(
      await app.exec("return document.querySelector('.approval-card') !== null"),
      true,
      "the tool still waits",
    );
    assert.equal(existsSync(join(ws, "typed-over.txt")), false);
    await shot("card-while-typing");

    keys("Tab");
    await focusOn("the card's first button", (f) => f.first);
    assert.equal((await focus()).ring, true, "the button reached by Tab shows its focus ring");
    await shot("tab-to-card");
    keys("shift+Tab");
    await focusOn("the composer again", (f) => f.composer);

    // The send empties the composer: Tab from the empty box still goes to the card, and the
    // reasoning and Spec Mode keys wait while the tool does.
    await clearComposer();
    const level = () =>
      app.exec("return document.querySelectorAll('button[title^=\"Model & Reasoning\"] .level-bar.filled').length");
    const specMode = () => app.exec("return document.querySelector('.composer-box.spec-active') !== null");
    const was = { level: await level(), spec: await specMode() };
    keys("Tab");
    await focusOn("the card's first button from the empty composer", (f) => f.first);
    keys("shift+Tab");
    await focusOn("the composer again", (f) => f.composer);
    keys("shift+Tab");
    await focusOn("focus moved back from the composer", (f) => !f.composer);
    await app.exec("document.querySelector(arguments[0]).focus()", [COMPOSER]);
    await sleep(300);
    assert.deepEqual({ level: await level(), spec: await specMode() }, was, "no reasoning or Spec Mode change");

    // Deny from the keyboard: Tab to the card, Enter on its first button.
    keys("Tab");
    await focusOn("the card's first button", (f) => f.first);
    keys("Return");
    await d.waitGone(".approval-card");
    assert.equal(existsSync(join(ws, "typed-over.txt")), false);
    await typedIntoComposer(" after the keyboard denial", "after the keyboard denial");
    await waitFor("the turn's end", async () =>
      app.exec("return document.querySelector(\"button[aria-label='Stop Agent']\") === null"),
    );

    // Approve from the keyboard with Space: Tab twice from the empty composer, Space.
    await clearComposer();
    type(toolPrompt("spaced.txt"));
    keys("Return");
    await d.waitFor(".approval-card");
    assert.equal((await focus()).composer, true, "the card never takes focus by itself");
    keys("Tab");
    await focusOn("the card's first button", (f) => f.first);
    keys("Tab");
    await focusOn("the card's approve button", (f) => f.card && f.label === "Approve & Run Tool");
    keys("space");
    await d.waitGone(".approval-card");
    await waitFor("the approved file", async () => existsSync(join(ws, "spaced.txt")));
    await focusOn("the composer after the approval", (f) => f.composer);
    await waitFor("the turn's end", async () =>
      app.exec("return document.querySelector(\"button[aria-label='Stop Agent']\") === null"),
    );

    // Nothing waits: Tab in the empty composer cycles the reasoning level, Shift+Tab toggles Spec Mode.
    keys("Tab");
    await waitFor("the next reasoning level", async () => (await level()) !== was.level, 15000);
    keys("shift+Tab");
    await waitFor("Spec Mode toggled", async () => (await specMode()) !== was.spec, 15000);
    assert.equal((await focus()).composer, true);
    keys("shift+Tab");
    await waitFor("Spec Mode back", async () => (await specMode()) === was.spec, 15000);
  });

  it("the new-session view (Ctrl+N, also when it is open already) and a session opened from the sidebar give their composer focus", async () => {
    await clearComposer();
    keys("ctrl+n");
    await d.waitFor("h1.new-session-heading");
    await typedIntoComposer("in the new-session view", "after Ctrl+N");
    await shot("new-session-view");
    await clearComposer();
    // Ctrl+N again with the view open and the keyboard elsewhere in it: back to its prompt box.
    await app.exec("document.querySelector(\"button[title='Add a local workspace folder']\").focus()");
    await focusOn("focus away from the composer", (f) => !f.composer);
    keys("ctrl+n");
    await focusOn("the prompt box after Ctrl+N in the open view", (f) => f.composer);
    await typedIntoComposer("after the second Ctrl+N", "after Ctrl+N in the open view");
    await clearComposer();
    await d.click(".session-row[title^='first prompt']"); // the session made above, in the test's own folder
    await d.waitFor(".session-header-title");
    await typedIntoComposer("in the opened session", "after opening a session");
    await shot("session-opened");
  });

  // Every dialog takes focus, keeps Tab inside and gives focus back as it closes.
  const dialogs = [
    { name: "Settings", open: () => keys("ctrl+comma"), returnsTo: "composer" },
    { name: "Command palette", open: () => keys("ctrl+k"), returnsTo: "composer" },
    {
      name: "Rename Session",
      async open() {
        await d.click("button[aria-label='Session actions']");
        await d.clickButton("Rename session");
      },
      returnsTo: "Session actions", // the menu's button: its item goes with the menu
    },
    {
      name: "Delete Session?",
      async open() {
        await d.click("button[aria-label='Session actions']");
        await d.clickButton("Delete session");
      },
      returnsTo: "Session actions",
    },
    {
      name: "Keyboard Shortcuts",
      open: () => d.click("button[aria-label='Keyboard shortcuts']"),
      returnsTo: "Keyboard shortcuts",
    },
  ];
  for (const dialog of dialogs) {
    it(`${dialog.name}: takes focus, keeps Tab inside, gives focus back on Esc`, async () => {
      await clearComposer();
      const selector = `[role=dialog][aria-label='${dialog.name}']`;
      await dialog.open();
      await d.waitFor(selector);
      type("z");
      await focusOn("focus in the window", (f) => f.dialog === dialog.name);
      await shot(`${dialog.name}-open`);

      // Tab round the window until focus is back where it started, never leaving the window.
      // A Tab's key-up comes after its key-down has moved focus: counting them tells when to look.
      await app.exec(`window.__focusStart = document.activeElement; window.__tabsDone = 0;
        if (!window.__countingTabs) {
          window.__countingTabs = true;
          window.addEventListener("keyup", (e) => { if (e.key === "Tab") window.__tabsDone++; }, true);
        }`);
      let wrapped = false;
      for (let i = 0; i < 80 && !wrapped; i++) {
        keys("Tab");
        await waitFor(`Tab ${i + 1}`, () => app.exec("return window.__tabsDone === arguments[0]", [i + 1]), 15000);
        const now = await focus();
        assert.equal(now.dialog, dialog.name, `Tab ${i + 1} left the window for ${JSON.stringify(now)}`);
        wrapped = await app.exec("return document.activeElement === window.__focusStart");
      }
      assert.ok(wrapped, "Tab came round to where it started");
      await shot(`${dialog.name}-tabbed`);

      keys("Escape");
      await d.waitGone(selector);
      if (dialog.returnsTo === "composer") {
        await focusOn("the composer's focus", (f) => f.composer);
        await typedIntoComposer("q", `after ${dialog.name} closed`);
        assert.equal(await composerValue(), "q", "nothing typed into the dialog reached the composer");
      } else {
        await focusOn(`focus on ${dialog.returnsTo}`, (f) => f.label === dialog.returnsTo);
      }
      await shot(`${dialog.name}-closed`);
      if (dialog.returnsTo !== "composer") await app.exec("document.querySelector(arguments[0]).focus()", [COMPOSER]);
    });
  }
});
