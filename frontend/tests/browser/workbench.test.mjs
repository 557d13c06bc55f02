// The workbench pane in headless Chromium, in the page's preview mode: Escape typed in the
// terminal's field, the explorer's path box or a diff comment box clears or closes that field
// only and never stops the running turn; a comment becomes a turn naming its file and line.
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

async function mode(page, label) {
  await page.click(`[role=tablist][aria-label='Output preview mode'] >> text=${label}`);
  await page.waitForSelector(`.preview-mode-btn.active >> text=${label}`);
}

const streaming = (page) => page.$(".streaming-shimmer").then((el) => el !== null);

describe("the workbench pane", () => {
  it("keeps Escape in its own fields: the running turn goes on", async () => {
    const { page, context, errors } = await openApp(browser, site, { settings: { defaultAutonomy: "high" } });
    try {
      // A first turn writes a file, so the Diff mode has rows to comment on.
      const args = JSON.stringify({ path: "notes.ts", content: "export const a = 1;\nexport const b = 2;\n" });
      await page.fill("textarea.composer-textarea", `Write it [[tool:create_file ${args}]]`);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".file-tab-btn >> text=notes.ts");
      await page.waitForSelector("button[title='Copy response']");

      // A second turn whose answer is held back keeps running while the fields are used.
      site.hold(8_000);
      await page.fill("textarea.composer-textarea", "tell me a long story");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".streaming-shimmer");

      await mode(page, "Term");
      await page.fill(".wb-term-input input", "half typed");
      await page.press(".wb-term-input input", "Escape");
      assert.equal(await page.inputValue(".wb-term-input input"), "");
      assert.ok(await streaming(page), "Escape in the terminal's field stops nothing");

      await mode(page, "Files");
      await page.waitForSelector(".wb-entry");
      const folder = await page.inputValue(".wb-path-form input");
      await page.fill(".wb-path-form input", "/somewhere/else");
      await page.press(".wb-path-form input", "Escape");
      assert.equal(await page.inputValue(".wb-path-form input"), folder);
      assert.ok(await streaming(page), "Escape in the path box stops nothing");

      await mode(page, "Diff");
      await page.click(".file-tab-btn >> text=notes.ts");
      await page.hover("[data-diff-row=add] >> nth=1");
      await page.click("[data-diff-row=add] >> nth=1 >> .wb-comment-btn");
      await page.fill(".wb-comment-box input", "unsent");
      await page.press(".wb-comment-box input", "Escape");
      assert.equal(await page.$(".wb-comment-box"), null);
      assert.ok(await streaming(page), "Escape in the comment box stops nothing");
      await shot(page, "workbench-diff");

      // Outside those fields Escape stops the turn, as ever.
      await page.click(".wb-diff-header");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".streaming-shimmer", { state: "detached" });
      assert.deepEqual(errors, []);
    } finally {
      site.hold(0);
      await context.close();
    }
  });

  it("sends a comment as a turn whose prompt names the file and the line", async () => {
    const { page, context, errors } = await openApp(browser, site, { settings: { defaultAutonomy: "high" } });
    try {
      const args = JSON.stringify({ path: "calc.ts", content: "export const x = 1;\nexport const y = 2;\n" });
      await page.fill("textarea.composer-textarea", `Write it [[tool:create_file ${args}]]`);
      await page.keyboard.press("Enter");
      await page.waitForSelector("button[title='Copy response']");
      await mode(page, "Diff");
      await page.click(".file-tab-btn >> text=calc.ts");
      await page.hover("[data-diff-row=add] >> nth=1");
      await page.click("[data-diff-row=add] >> nth=1 >> .wb-comment-btn");
      await page.fill(".wb-comment-box input", "rename y");
      await page.press(".wb-comment-box input", "Enter");
      await page.waitForSelector("[data-diff-comment] >> text=rename y");
      await page.waitForSelector(".user-bubble >> text=/Inline diff comment on .*calc\\.ts line 2: rename y/");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
