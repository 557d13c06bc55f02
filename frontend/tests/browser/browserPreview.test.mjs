// The workbench's browser preview in headless Chromium, inside the fake shell: Ctrl+Shift+B opens
// it, the ports pop-over lists what the scan found and opens it in the frame, a probe that says
// "framing forbidden" shows the notice, and a Design Mode pin becomes the model's prompt, while
// Escape in the pin's box leaves a running turn alone.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { launchChromium, openApp, shot, startSite } from "./support.mjs";

let site;
let browser;
let pages;

/** Loopback pages of the test's own, on another origin than the app's. */
async function startPages() {
  const seen = [];
  const server = createServer((req, res) => {
    seen.push(req.url);
    res
      .writeHead(200, { "Content-Type": "text/html" })
      .end(`<!doctype html><title>Shop</title><h1>Shop at ${req.url}</h1>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
  const port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
  return { port, seen, close: () => new Promise((r) => server.close(r)) };
}

/**
 * The commands of the preview, added to the fake shell: the scan finds `port`, the probe says an
 * address with "deny" in it forbids framing, and a native window opens.
 * @param {{ port: number }} options
 */
function addPreviewCommands({ port }) {
  const internals = /** @type {any} */ (window).__FRIM_INTERNALS__;
  const log = /** @type {any} */ (window).__shellLog;
  const base = internals.invoke;
  /** @type {Record<string, (args: any) => unknown>} */
  const extra = {
    check_localhost_urls: () => [
      { port, url: `http://localhost:${port}`, host: "127.0.0.1", latencyMs: 3, alive: true },
    ],
    probe_url_metadata: ({ url }) => ({
      url,
      reachable: true,
      statusCode: 200,
      title: url,
      frameBlocked: url.includes("deny"),
      latencyMs: 2,
      error: null,
    }),
    open_native_browser_tab: () => null,
  };
  internals.invoke = async (/** @type {string} */ cmd, /** @type {any} */ args) => {
    if (!(cmd in extra)) return base(cmd, args);
    log.push({ cmd, args });
    return extra[cmd](args ?? {});
  };
}

before(async () => {
  site = await startSite();
  browser = await launchChromium();
  pages = await startPages();
});

after(async () => {
  await browser?.close();
  await site?.close();
  await pages?.close();
});

async function openPreview() {
  const opened = await openApp(browser, site, { shell: true });
  await opened.context.addInitScript(addPreviewCommands, { port: pages.port });
  await opened.page.reload();
  const { page } = opened;
  await page.waitForSelector(".frim-app-shell");
  await page.fill("textarea.composer-textarea", "hello");
  await page.keyboard.press("Enter");
  await page.waitForSelector("button[title='Copy response']");
  await page.keyboard.press("Control+Shift+B");
  await page.waitForSelector("[data-testid=gateway-page]");
  return opened;
}

const shellCalls = (page, cmd) =>
  page.evaluate((c) => window.__shellLog.filter((e) => e.cmd === c).map((e) => e.args), cmd);

describe("the browser preview", () => {
  it("opens a found port in the frame, and shows the notice where framing is forbidden", async () => {
    const { page, context } = await openPreview();
    try {
      await page.click("button[title='Detected localhost dev servers']");
      await page.click(`[aria-label='Localhost Ports'] .popover-item:has-text("localhost:${pages.port}")`);
      await page.waitForSelector(`.bp-viewport iframe[src='http://localhost:${pages.port}']`);
      const frame = await (await page.$(".bp-viewport iframe"))?.contentFrame();
      await frame?.waitForSelector("h1");
      assert.equal(await frame?.textContent("h1"), "Shop at /");
      assert.equal(await page.textContent(".bp-chip.active .bp-chip-title"), `localhost:${pages.port}`);
      assert.deepEqual(await shellCalls(page, "probe_url_metadata"), [{ url: `http://localhost:${pages.port}` }]);
      await shot(page, "browser-preview-live");

      await page.fill("input[aria-label='Address']", `127.0.0.1:${pages.port}/deny`);
      await page.keyboard.press("Enter");
      await page.waitForSelector(".bp-viewport [role=alert] >> text=Site blocks inline iframe embedding");
      assert.equal(await page.$(".bp-viewport iframe"), null);
      await page.click("text=Open in Default Browser");
      await page.click("text=Open in Native WebView2");
      await page.waitForSelector(".toast-card >> text=Opened native WebView2 tab");
      assert.deepEqual(await shellCalls(page, "open_external_url"), [{ url: `http://127.0.0.1:${pages.port}/deny` }]);
      assert.deepEqual(await shellCalls(page, "open_native_browser_tab"), [
        { title: `localhost:${pages.port}`, url: `http://127.0.0.1:${pages.port}/deny` },
      ]);

      // Back re-probes the entry it reaches: the frame returns
      await page.click("button[title='Back']");
      await page.waitForSelector(`.bp-viewport iframe[src='http://localhost:${pages.port}']`);
    } finally {
      await context.close();
    }
  });

  it("turns a pin into the prompt, and Escape in its box leaves the running turn alone", async () => {
    const { page, context } = await openPreview();
    try {
      await page.fill("input[aria-label='Address']", `:${pages.port}/design`);
      await page.keyboard.press("Enter");
      await page.waitForSelector(`.bp-viewport iframe[src='http://localhost:${pages.port}/design']`);

      site.hold(60000);
      await page.fill("textarea.composer-textarea", "a long one");
      await page.keyboard.press("Enter");
      await page.waitForSelector("button[aria-label='Stop Agent']");

      await page.click("button:has-text('Design')");
      const box = await (await page.$("[data-testid=design-overlay]"))?.boundingBox();
      assert.ok(box);
      await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75);
      await page.waitForSelector(".bp-pin-panel input:focus");
      assert.equal(await page.textContent(".bp-pin-title"), `Design Mode Target: localhost:${pages.port} (25%, 75%)`);
      await page.keyboard.type("Bigger buttons");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".bp-pin-panel", { state: "detached" });
      assert.ok(await page.$("button[aria-label='Stop Agent']"), "Escape in the pin's box stopped the turn");

      site.hold(0);
      await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.75);
      assert.equal(await page.inputValue(".bp-pin-panel input"), "Bigger buttons");
      await shot(page, "browser-preview-pin");
      await page.keyboard.press("Enter");
      const prompt = `Design Mode [localhost:${pages.port} (25%, 75%)]: Bigger buttons`;
      const sent = () => site.provider.requests.some((r) => JSON.stringify(r.body.messages ?? []).includes(prompt));
      for (let i = 0; i < 200 && !sent(); i++) await new Promise((r) => setTimeout(r, 50));
      assert.ok(sent(), "the provider never got the design prompt");
      await page.click("button:has-text('Design')");
      await page.click("button[title='New browser tab']");
      await page.waitForSelector(`.bp-gateway-feedback >> text=Pinned Design Feedback (1)`);
    } finally {
      site.hold(0);
      await context.close();
    }
  });
});
