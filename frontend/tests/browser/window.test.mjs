// The window around the conversation in headless Chromium: slash commands, shortcuts and the
// Esc order, the sashes, the toast stack, the title bar's window operations, and the page
// opened outside the desktop shell.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, openApp, shot, sleep, startSite } from "./support.mjs";

let site;
let browser;

before(async () => {
  site = await startSite();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const shellLog = (page) => page.evaluate(() => window.__shellLog.map((entry) => entry.cmd));
const toastTitles = (page) => page.$$eval(".toast-card .toast-title", (els) => els.map((e) => e.textContent));

async function sessionWithAnswer(page, prompt = "hello") {
  await page.fill("textarea.composer-textarea", prompt);
  await page.keyboard.press("Enter");
  await page.waitForSelector("button[title='Copy response']");
}

describe("slash commands", () => {
  it("lists, filters and runs them from the composer", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await sessionWithAnswer(page);
      const box = "textarea.composer-textarea";
      await page.fill(box, "/");
      assert.deepEqual(
        await page.$$eval("[aria-label='Slash Commands'] .popover-item span:first-child", (els) =>
          els.map((e) => e.textContent),
        ),
        ["/spec", "/review", "/missions", "/compact", "/model", "/mcp", "/clear"],
      );
      await shot(page, "slash-menu");
      await page.fill(box, "/M");
      assert.equal(await page.$$eval("[aria-label='Slash Commands'] .popover-item", (els) => els.length), 3);
      await page.keyboard.press("Enter");
      assert.equal(await page.inputValue(box), "Create a step-by-step multi-file Mission plan for: ");
      assert.equal(await page.getAttribute("button[title='Toggle Spec Mode (Shift+Tab)']", "aria-pressed"), "true");
      assert.equal(
        await page.getAttribute(box, "placeholder"),
        "Spec Mode: describe the plan before Frim Agent edits files...",
      );
      await page.waitForSelector(".toast-card >> text=Mission Spec Mode active");

      // a command followed by words is a prompt: no menu
      await page.fill(box, "/compact please");
      assert.equal(await page.$("[aria-label='Slash Commands']"), null);

      // pressing a row runs it
      await page.fill(box, "/comp");
      await page.click("[aria-label='Slash Commands'] .popover-item");
      await page.waitForSelector(".toast-card >> text=Context already compact");
      assert.equal(await page.inputValue(box), "");

      await page.fill(box, "/clear");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".toast-card >> text=Timeline cleared");
      assert.equal(await page.$$eval(".timeline-scroll > *", (els) => els.length), 0);
    } finally {
      await context.close();
    }
  });
});

describe("shortcuts", () => {
  it("drives the layout from the keyboard and closes overlays one Esc at a time", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await sessionWithAnswer(page);
      await page.keyboard.press("Control+b");
      await page.waitForSelector(".frim-sidebar", { state: "detached" });
      assert.equal(await page.getAttribute("button[aria-label='Toggle Sidebar']", "class"), "icon-btn active");
      await page.keyboard.press("Control+b");
      await page.waitForSelector(".frim-sidebar");

      await page.keyboard.press("Control+\\");
      await page.waitForSelector(".preview-pane", { state: "detached" });
      await page.keyboard.press("Control+Shift+B");
      assert.equal(await page.getAttribute(".preview-pane", "data-workbench-mode"), "browser");
      await page.keyboard.press("Control+`");
      assert.equal(await page.getAttribute(".preview-pane", "data-workbench-mode"), "terminal");

      for (let i = 0; i < 7; i++) await page.keyboard.press("Control+=");
      assert.equal(await page.evaluate(() => document.body.style.zoom), "150%");
      await page.keyboard.press("Control+0");
      assert.equal(await page.evaluate(() => document.body.style.zoom), "100%");
      for (let i = 0; i < 4; i++) await page.keyboard.press("Control+-");
      assert.equal(await page.evaluate(() => document.body.style.zoom), "75%");
      await page.keyboard.press("Control+0");

      await page.keyboard.press("Control+l");
      await page.waitForSelector(".toast-card >> text=Autonomy updated");
      assert.equal(await page.textContent("button[title='Autonomy Level (Ctrl+L)']"), "Auto");

      await page.keyboard.press("F11");
      await page.keyboard.press("Control+Shift+N");
      const log = await shellLog(page);
      assert.ok(log.includes("window_toggle_fullscreen"));
      assert.ok(log.includes("window_open_new"));

      // palette and settings open together: Esc closes the palette first, then the settings
      await page.keyboard.press("Control+,");
      await page.keyboard.press("Control+k");
      await page.waitForSelector("[data-command-palette-v2]");
      await page.waitForSelector("[role=dialog][aria-label=Settings]");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-command-palette-v2]", { state: "detached" });
      assert.ok(await page.$("[role=dialog][aria-label=Settings]"));
      await page.keyboard.press("Escape");
      await page.waitForSelector("[role=dialog][aria-label=Settings]", { state: "detached" });

      await page.keyboard.press("Control+n");
      await page.waitForSelector("h1:has-text('What would you like to work on?')");
      assert.equal(await page.textContent(".win-titlebar-drag"), "New Session");
    } finally {
      await context.close();
    }
  });

  it("cycles reasoning with Tab and toggles Spec Mode with Shift+Tab in the composer", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await sessionWithAnswer(page);
      await page.focus("textarea.composer-textarea");
      await page.keyboard.press("Tab");
      await page.waitForSelector(".toast-card >> text=Reasoning level");
      assert.equal(await page.textContent(".toast-card:last-child .toast-description"), "HIGH");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.getAttribute(".composer-box", "class"), "composer-box spec-active");
      assert.equal(await page.evaluate(() => document.activeElement?.className), "composer-textarea");
    } finally {
      await context.close();
    }
  });
});

describe("sashes", () => {
  it("resizes the sidebar and the workbench within their limits", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await sessionWithAnswer(page);
      const drag = async (selectorIndex, dx) => {
        const sashes = await page.$$(".resize-sash");
        const box = await sashes[selectorIndex].boundingBox();
        const x = box.x + box.width / 2;
        const y = box.y + box.height / 2;
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx / 2, y, { steps: 4 });
        assert.equal(await sashes[selectorIndex].getAttribute("class"), "resize-sash dragging");
        await page.mouse.move(x + dx, y, { steps: 4 });
        await page.mouse.up();
        assert.equal(await sashes[selectorIndex].getAttribute("class"), "resize-sash");
      };
      // the sidebar animates its width changes; the wanted width is the one it settles at
      const width = async (sel) => {
        await page.waitForFunction((s) => {
          const el = document.querySelector(s);
          return el !== null && el.getAnimations().every((a) => a.playState !== "running");
        }, sel);
        return page.$eval(sel, (el) => Math.round(el.getBoundingClientRect().width));
      };
      assert.equal(await width(".frim-sidebar"), 232);
      await drag(0, 40);
      assert.equal(await width(".frim-sidebar"), 272);
      await drag(0, 500);
      assert.equal(await width(".frim-sidebar"), 360);
      await drag(0, -500);
      assert.equal(await width(".frim-sidebar"), 200);

      assert.equal(await width(".preview-pane"), 500);
      await drag(1, -20);
      assert.equal(await width(".preview-pane"), 520);
      // Wider still, the pane would squeeze the conversation below 440 px: it stops there.
      await drag(1, -100);
      assert.equal(await width(".agent-pane"), 440);
      assert.equal(await width(".preview-pane"), 1200 - 200 - 4 - 4 - 440 - 2);
      await drag(1, 500);
      assert.equal(await width(".preview-pane"), 340);
      await shot(page, "sashes");
    } finally {
      await context.close();
    }
  });
});

describe("fitting the window", () => {
  /** Where each pane is drawn, what runs past the window's right edge, and the answer's lines. */
  const layout = (page) =>
    page.evaluate(() => {
      const box = (css) => {
        const el = document.querySelector(css);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { left: Math.round(r.left), width: Math.round(r.width), right: Math.round(r.right) };
      };
      const past = [...document.querySelectorAll(".frim-app-shell *")]
        .filter((el) => el.getClientRects().length > 0 && el.getBoundingClientRect().right > innerWidth + 0.5)
        .map((el) => el.className || el.tagName);
      const answer = [...document.querySelectorAll(".md-p")].at(-1);
      const lineHeight = answer ? parseFloat(getComputedStyle(answer).lineHeight) : 0;
      const lines = answer ? Math.round(answer.getBoundingClientRect().height / lineHeight) : 0;
      const stepTitle = document.querySelector(".step-title");
      return {
        sidebar: box(".frim-sidebar"),
        conversation: box(".agent-pane"),
        workbench: box(".preview-pane"),
        past,
        charsPerLine: lines > 1 ? Math.round(answer.textContent.length / lines) : 0,
        pillRows: Math.round(
          document.querySelector(".composer-pills-left").getBoundingClientRect().height /
            document.querySelector(".composer-pill").getBoundingClientRect().height,
        ),
        stepWordBreak: stepTitle ? getComputedStyle(stepTitle).wordBreak : "normal",
      };
    });
  const sizes = [
    { width: 1024, height: 700 },
    { width: 1280, height: 800 },
    { width: 2560, height: 1440 },
  ];
  for (const viewport of sizes) {
    it(`at ${viewport.width} x ${viewport.height} no pane runs past the edge and the conversation stays readable, wherever the divider is`, async () => {
      const { page, context } = await openApp(browser, site, { shell: true, viewport });
      try {
        await sessionWithAnswer(
          page,
          "The parser reads each configuration file in turn and reports the first error it finds, with its line number. ".repeat(
            12,
          ),
        );
        const sash = (await page.$$(".resize-sash"))[1];
        const dragTo = async (dx) => {
          const box = await sash.boundingBox();
          const y = box.y + box.height / 2;
          await page.mouse.move(box.x + 2, y);
          await page.mouse.down();
          await page.mouse.move(box.x + 2 + dx / 2, y, { steps: 4 });
          await page.mouse.move(box.x + 2 + dx, y, { steps: 4 });
          await page.mouse.up();
        };
        for (const [where, dx] of [
          ["as opened", 0],
          ["dragged to the left end", -3000],
          ["dragged to the right end", 3000],
          ["dragged 20 px left from there", -20],
        ]) {
          if (dx) await dragTo(dx);
          const seen = await layout(page);
          const at = `${viewport.width} px, divider ${where}: ${JSON.stringify(seen)}`;
          assert.deepEqual(seen.past, [], at);
          assert.ok(seen.conversation.width >= 440, at);
          assert.ok(seen.workbench.right <= viewport.width, at);
          assert.ok(seen.workbench.width >= 260, at);
          assert.equal(seen.sidebar.width, 232, at);
          assert.ok(seen.pillRows <= 2, at);
          assert.notEqual(seen.stepWordBreak, "break-all", at);
          // A reading column of some 80-100 characters, however wide the conversation.
          if (seen.conversation.width > 800) assert.ok(seen.charsPerLine >= 70 && seen.charsPerLine <= 100, at);
        }
        await shot(page, `fit-${viewport.width}`);
      } finally {
        await context.close();
      }
    });
  }

  it("gives way with the workbench first, then the sidebar: a wide sidebar at 1024 px still leaves 440 px", async () => {
    const { page, context } = await openApp(browser, site, { shell: true, viewport: { width: 1024, height: 700 } });
    try {
      await sessionWithAnswer(page);
      const sash = (await page.$$(".resize-sash"))[0];
      const box = await sash.boundingBox();
      await page.mouse.move(box.x + 2, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 400, box.y + 100, { steps: 8 });
      await page.mouse.up();
      await page.waitForFunction(() =>
        document
          .querySelector(".frim-sidebar")
          .getAnimations()
          .every((a) => a.playState !== "running"),
      );
      const seen = await layout(page);
      assert.deepEqual(seen.past, [], JSON.stringify(seen));
      assert.equal(seen.workbench.width, 260, JSON.stringify(seen));
      assert.ok(seen.conversation.width >= 440, JSON.stringify(seen));
      assert.ok(seen.sidebar.width < 360, JSON.stringify(seen));
    } finally {
      await context.close();
    }
  });
});

describe("toasts", () => {
  it("shows at most four, newest at the bottom, each for 3.4 s, and dismisses on request", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await page.waitForFunction(() => window.__shellLog.some((e) => e.cmd === "load_persisted_sessions"));
      for (let i = 0; i < 5; i++) await page.keyboard.press("Control+l");
      const descriptions = await page.$$eval(".toast-card .toast-description", (els) => els.map((e) => e.textContent));
      assert.deepEqual(descriptions, [
        "Switched to MANUAL",
        "Switched to LOW",
        "Switched to MEDIUM",
        "Switched to HIGH",
      ]);
      assert.equal(await page.getAttribute(".toast-stack", "role"), "status");
      await shot(page, "toasts");

      await page.click(".toast-card:nth-child(2) button[aria-label='Dismiss notification']");
      assert.deepEqual(await page.$$eval(".toast-card .toast-description", (els) => els.map((e) => e.textContent)), [
        "Switched to MANUAL",
        "Switched to MEDIUM",
        "Switched to HIGH",
      ]);
      await page.waitForSelector(".toast-stack", { state: "detached", timeout: 5000 });
      assert.deepEqual(await toastTitles(page), []);
    } finally {
      await context.close();
    }
  });
});

describe("title bar", () => {
  it("drags once a press moves, maximises once on a double click, and reports minimise and close", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      const region = await page.$(".win-titlebar-drag");
      const box = await region.boundingBox();
      const x = box.x + 40;
      const y = box.y + box.height / 2;
      // a click that does not move starts nothing; a press that moves a few pixels drags
      await page.mouse.click(x, y);
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + 12, y + 3, { steps: 3 });
      await page.mouse.up();
      await page.waitForFunction(() => window.__shellLog.some((e) => e.cmd === "window/startDragging"));
      await page.mouse.click(x, y, { button: "right" });
      await page.mouse.dblclick(x, y);
      await page.waitForSelector("button[aria-label='Restore']");
      const log = await shellLog(page);
      assert.equal(log.filter((c) => c === "window_toggle_maximize").length, 1);
      assert.equal(log.filter((c) => c === "window/startDragging").length, 1, "only the press that moved drags");
      assert.equal(await page.getAttribute("button[aria-label='Restore']", "title"), "Restore Down");
      await page.click("button[aria-label='Restore']");
      await page.waitForSelector("button[aria-label='Maximize']");

      await page.click(".linux-caption-group button[aria-label='Minimize']");
      await page.waitForSelector(".toast-card >> text=Window minimized");
      await page.click(".linux-caption-group button[aria-label='Close']");
      await page.waitForSelector(".toast-card >> text=Close requested");
      assert.ok((await shellLog(page)).includes("window_close"));
    } finally {
      await context.close();
    }
  });
});

describe("outside the desktop shell", () => {
  it("runs the demo provider and stops it during its pause", async () => {
    const { page, context, errors } = await openApp(browser, site, { settings: { agentProvider: "demo" } });
    try {
      assert.equal(await page.evaluate(() => "__FRIM_INTERNALS__" in window), false);
      await page.fill("textarea.composer-textarea", "Show me the demo");
      await page.keyboard.press("Enter");
      // the demo answers with a summary only, so there is nothing to copy
      await page.waitForSelector(".summary-list");
      assert.equal(await page.$("button[title='Copy response']"), null);
      await page.click(".step-header-btn");
      assert.equal(await page.textContent(".step-title"), "Inspecting workspace & applying update (Demo)");
      assert.match(await page.textContent(".step-note"), /^Demo mode active/);
      assert.equal(
        await page.textContent(".assistant-block .assistant-lead:not(:has(.md-body))"),
        "Demo Harness Output:",
      );
      assert.equal(await page.textContent(".summary-list .summary-lead"), "Live tools are ready");
      // window buttons do nothing here but still report
      await page.click("button[aria-label='Maximize']");
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.ok(await page.$("button[aria-label='Maximize']"));

      await page.fill("textarea.composer-textarea", "Again");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".streaming-shimmer");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".toast-card >> text=Agent stopped");
      await sleep(1200);
      assert.equal(await page.$$eval(".summary-list", (els) => els.length), 1, "the stopped demo wrote nothing more");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
