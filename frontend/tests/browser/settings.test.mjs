// The settings window in headless Chromium, as inside the desktop shell (the fake shell records
// every bridge call): provider addresses reach the bridge only once committed, the accent field
// refuses what is no hex colour, and every tab in both themes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, openApp, shot, startSite } from "./support.mjs";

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

/** @typedef {{ url: string, headers: [string, string][] }} HttpGetArgs */
const httpGets = (page) =>
  page.evaluate(() =>
    window.__shellLog
      .filter((e) => e.cmd === "http_get")
      .map((e) => /** @type {HttpGetArgs} */ (e.args))
      .map(({ url, headers }) => ({ url, headers })),
  );

async function openSettings(page, tab) {
  await page.keyboard.press("Control+Comma");
  await page.waitForSelector("[role=dialog][aria-label=Settings]");
  if (tab) await page.click(`[data-settings-tab='${tab}']`);
  await page.waitForSelector(`[data-settings-content='${tab ?? "appearance"}']`);
}

describe("provider addresses", () => {
  it("a base typed character by character is sent nothing until committed, then one listing", async () => {
    const { page, context, errors } = await openApp(browser, site, {
      shell: true,
      settings: { agentProvider: "deepseek", apiKeys: { deepseek: "sk-deep" } },
    });
    try {
      await openSettings(page, "custom-models");
      // the start-up listing went to DeepSeek's default base
      await page.waitForFunction(() => window.__shellLog.some((e) => e.cmd === "http_get"));
      const before = (await httpGets(page)).length;
      const base = site.providerBase;
      const field = "[data-harness-field=base] input";
      await page.click(field);
      await page.keyboard.type(base, { delay: 5 });
      await page.waitForTimeout(1000); // longer than the key's quiet spell: still nothing may go out
      assert.equal((await httpGets(page)).length, before, "no listing while the address is typed");
      assert.equal(await page.inputValue(field), base);

      await page.keyboard.press("Enter");
      await page.waitForFunction((n) => window.__shellLog.filter((e) => e.cmd === "http_get").length > n, before);
      await page.click("[data-harness-field=override] input"); // leaving the field commits the same text again
      await page.waitForTimeout(300);
      const sent = (await httpGets(page)).slice(before);
      assert.deepEqual(
        sent.map((g) => g.url),
        [`${base}/models`],
      );
      assert.deepEqual(sent[0].headers, [["authorization", "Bearer sk-deep"]]);
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("frim-desktop-settings-v1")));
      assert.equal(stored.endpointOverrides.deepseek, base);
      assert.ok(stored.availableModels.deepseek.length > 0, "the listed models are kept");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("a key typed for one provider is kept for that provider only", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await openSettings(page, "custom-models");
      await page.click("[data-provider=anthropic]");
      await page.fill("[data-harness-field=key] input", "sk-ant-secret");
      await page.click("[data-provider=openai]");
      assert.equal(await page.inputValue("[data-harness-field=key] input"), "");
      assert.equal(await page.getAttribute("[data-harness-field=key] input", "type"), "password");
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("frim-desktop-settings-v1")));
      assert.deepEqual(stored.apiKeys, { anthropic: "sk-ant-secret" });
      assert.equal(stored.apiKey, "");
      const gets = await httpGets(page);
      assert.ok(
        gets.every((g) => !JSON.stringify(g.headers).includes("sk-ant-secret")),
        "the Anthropic key went nowhere else",
      );
    } finally {
      await context.close();
    }
  });
});

describe("opening and closing", () => {
  it("keeps the last tab across closing, opens /model and /mcp on their tabs, and closes by Esc and the backdrop", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await page.fill("textarea.composer-textarea", "hello");
      await page.keyboard.press("Enter");
      await page.waitForSelector("button[title='Copy response']");
      await page.fill("textarea.composer-textarea", "/model");
      await page.keyboard.press("Enter");
      await page.waitForSelector("[data-settings-content='custom-models']");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[aria-label=Settings]", { state: "detached" });
      await page.keyboard.press("Control+Comma");
      await page.waitForSelector("[data-settings-content='custom-models']");
      await page.click("[data-settings-tab='connectors']");
      const connect = page.locator("[data-connector] button", { hasText: /^Connect$/ }).first();
      const name = await connect.evaluate(
        (b) => b.closest("[data-connector]").querySelector(".settings-card-name").textContent,
      );
      await connect.click();
      await page.waitForSelector(`.toast-card >> text=Connected ${name}`);
      await page.mouse.click(5, 400); // the backdrop, outside the window
      await page.waitForSelector("[aria-label=Settings]", { state: "detached" });
      await page.fill("textarea.composer-textarea", "/mcp");
      await page.keyboard.press("Enter");
      await page.waitForSelector("[data-settings-content='connectors']");
      await page.click("text=Add MCP Server");
      assert.ok(await page.$("[aria-label=Settings]"), "the add dialog opens over the settings");
    } finally {
      await context.close();
    }
  });
});

describe("accent colour", () => {
  it("refuses an entry that is no hex colour and takes a short one", async () => {
    const { page, context } = await openApp(browser, site, { shell: true });
    try {
      await openSettings(page, "accent");
      const field = "input[aria-label='Accent hex color']";
      await page.fill(field, "#ABCD");
      await page.click(".settings-title");
      await page.waitForSelector("text=Enter a valid hex color like #3b82f6");
      await shot(page, "settings-accent-invalid");
      const stored = () =>
        page.evaluate(() => JSON.parse(localStorage.getItem("frim-desktop-settings-v1")).accentColor);
      assert.equal(await stored(), "#ff5a00");
      await page.fill(field, "#ABC");
      assert.equal(await page.$("text=Enter a valid hex color like #3b82f6"), null, "typing clears the message");
      await page.press(field, "Enter");
      await page.waitForFunction(
        () => JSON.parse(localStorage.getItem("frim-desktop-settings-v1")).accentColor === "#aabbcc",
      );
      assert.equal(await page.inputValue(field), "#aabbcc");
      assert.equal(
        await page.evaluate(() => document.documentElement.style.getPropertyValue("--accent-fill")),
        "#aabbcc",
      );
      await page.waitForSelector(".settings-badge >> text=Custom");
      await page.click("button[title='Electric Blue']");
      assert.equal(await page.$(".settings-badge"), null);
      assert.equal(await page.getAttribute("button[title='Electric Blue']", "aria-pressed"), "true");
    } finally {
      await context.close();
    }
  });
});

describe("every tab", () => {
  for (const theme of ["dark", "light"]) {
    it(`opens each tab in the ${theme} theme`, async () => {
      const { page, context, errors } = await openApp(browser, site, {
        shell: true,
        settings: { theme },
        viewport: { width: 1200, height: 800 },
      });
      try {
        await openSettings(page);
        const tabs = await page.$$eval("[data-settings-tab]", (els) =>
          els.map((e) => e.getAttribute("data-settings-tab")),
        );
        assert.equal(tabs.length, 9);
        for (const tab of tabs) {
          await page.click(`[data-settings-tab='${tab}']`);
          await page.waitForSelector(`[data-settings-content='${tab}'] h2`);
          if (tab === "system-runtime") await page.waitForSelector("[data-network-check]");
          await page.evaluate(() => document.fonts.ready);
          await shot(page, `settings-${theme}-${tab}`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe("a start in the stored appearance", () => {
  it("draws every frame from the first in the stored light theme and accent", async () => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    try {
      const settings = {
        agentProvider: "ollama",
        localModelEndpoint: site.providerBase,
        soundEffects: false,
        theme: "light",
        accentColor: "#2a7de1",
      };
      await context.addInitScript((stored) => {
        localStorage.setItem("frim-desktop-settings-v1", stored);
      }, JSON.stringify(settings));
      // What each of the first frames paints: read in the frame's animation callback, after
      // which nothing runs before its paint.
      await context.addInitScript(() => {
        const frames = [];
        /** @type {any} */ (window).__frames = frames;
        const record = () => {
          const root = document.documentElement;
          frames.push({
            theme: root.getAttribute("data-theme"),
            accent: root.style.getPropertyValue("--accent-fill"),
            drawn: (document.getElementById("root")?.childElementCount ?? 0) > 0,
          });
          if (frames.length < 120) requestAnimationFrame(record);
        };
        requestAnimationFrame(record);
      });
      const page = await context.newPage();
      await page.goto(site.origin + "/");
      await page.waitForSelector(".frim-app-shell");
      await page.waitForFunction(() => /** @type {any} */ (window).__frames.some((f) => f.drawn));
      const frames = await page.evaluate(() => /** @type {any} */ (window).__frames);
      assert.ok(frames.length > 0);
      assert.deepEqual(
        frames.filter((f) => f.theme !== "light" || (f.drawn && f.accent !== "#2a7de1")),
        [],
        "every frame in the light theme, every drawn one in the stored accent",
      );
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, "rgb(255, 255, 255)");
    } finally {
      await context.close();
    }
  });
});
