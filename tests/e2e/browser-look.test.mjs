// The browser preview in the real window at 1200 x 800, in the dark and the light theme: the
// built-in page with Design Mode pins and the feedback list, the ports pop-over, a live page with
// a pin, and the frame-blocked notice. With FRIM_SHOTS_DIR set, each is left there as a PNG.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { startSites } from "./browser-support.mjs";
import { waitFor } from "./harness.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const skip = missingTools();
// Ctrl+A, with Ctrl pressed again to let it go (the driver drops what follows a NULL key): the
// typed text then replaces the box's text as a person's does, and the page sees every change.
const SELECT_ALL = "\uE009a\uE009";

for (const theme of ["dark", "light"]) {
  describe(`the browser preview in the ${theme} theme`, { skip }, () => {
    let provider;
    let home;
    let sites;
    let app;
    let d;

    before(async () => {
      provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
      home = freshHome();
      const work = join(home, "work");
      mkdirSync(work);
      sites = await startSites({ markPath: join(work, "MARK"), cwd: work });
      app = await startProgram(homeEnv(home), provider.baseUrl, {}, { theme });
      d = driver(app);
      if (SHOTS) mkdirSync(SHOTS, { recursive: true });
      await startSessionIn(d, work, "Polish the gateway page");
      await d.mode("Browser");
      await d.waitFor("[data-testid=gateway-page]");
    });

    after(async () => {
      await app?.close();
      await sites?.close();
      await provider?.close();
      if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    });

    const shot = async (name) => {
      if (!SHOTS) return;
      // two frames, so the screen shows what the page last drew
      await app.execAsync(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
      );
      await app.screenshot(join(SHOTS, `browser-${name}-${theme}.png`));
    };
    const rect = (css) =>
      app.exec(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };",
        [css],
      );
    const addressBox = "input[aria-label='Address']";
    // Toasts sit over the pane's lower corner for a few seconds; let them go before pressing there.
    const quiet = () => d.waitGone(".toast-card", 15000);

    it("draws the strip, the toolbar and the built-in page with pins and feedback", async () => {
      assert.equal(await app.exec("return document.documentElement.dataset.theme"), theme);
      assert.equal((await rect(".bp-tabstrip")).height, 30);
      // every toolbar control fits the pane: at the default pane width the ones after the address
      // go to a second line, and the address keeps its line of 36 px and room for its placeholder
      const bar = await rect(".bp-toolbar");
      const last = await rect(".bp-toolbar > :last-child");
      assert.ok(last.right <= bar.right, `${last.right} > ${bar.right}`);
      const address = await rect(addressBox);
      assert.equal(address.top - bar.top + address.height / 2, 18, JSON.stringify({ address, bar }));
      const room = await app.exec(
        `const box = document.querySelector(arguments[0]);
        const cs = getComputedStyle(box);
        const ctx = document.createElement("canvas").getContext("2d");
        ctx.font = cs.font;
        return { placeholder: ctx.measureText(box.placeholder).width,
                 content: box.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) };`,
        [addressBox],
      );
      assert.ok(room.placeholder <= room.content, JSON.stringify(room));

      await d.clickButton("Design");
      await d.click("[aria-label='P99 Auth Latency Card']");
      await d.type(".bp-pin-panel input", "Show the P50 beside the P99\uE007");
      await d.waitText(".bp-gateway-feedback", "Pinned Design Feedback (1)");
      await d.click("[aria-label='REST Fallback Traffic Card']");
      await d.waitText(".bp-pin-title", "REST Fallback Traffic Card");
      await quiet();
      const card = await app.exec(
        "return getComputedStyle(document.querySelector(\"[aria-label='REST Fallback Traffic Card']\")).borderTopStyle",
      );
      assert.equal(card, "solid");
      const other = await app.exec(
        "return getComputedStyle(document.querySelector(\"[aria-label='P99 Auth Latency Card']\")).borderTopStyle",
      );
      assert.equal(other, "dashed");
      await shot("gateway-design");
      await d.clickButton("Cancel", "//*[contains(@class,'bp-pin-panel')]");
      await d.clickButton("Design");
    });

    it("opens the ports pop-over under its button, aligned to its right edge", async () => {
      await d.click("button[title='Detected localhost dev servers']");
      await d.waitText("[aria-label='Localhost Ports']", `localhost:${sites.port}`);
      const pop = await rect("[aria-label='Localhost Ports']");
      const button = await rect("button[aria-label='Localhost ports']");
      // measured without the opening animation's scale
      assert.equal(
        await app.exec("return document.querySelector(\"[aria-label='Localhost Ports']\").offsetWidth"),
        235,
      );
      assert.ok(Math.abs(pop.right - button.right) <= 2 && pop.top >= button.bottom, JSON.stringify({ pop, button }));
      await waitFor("the pop-over's opening", () =>
        app.exec("return document.querySelector(\"[aria-label='Localhost Ports']\").getAnimations().length === 0"),
      );
      await shot("ports");
      await d.clickButton(`localhost:${sites.port}`, "//*[@aria-label='Localhost Ports']");
      await d.waitGone("[aria-label='Localhost Ports']");
      await waitFor("the probe", () =>
        app.exec("return !document.querySelector(\"button[title='Reload'] svg\").classList.contains('spin-icon')"),
      );
    });

    it("shows a live page with a pin, then the notice for a site that forbids frames", async () => {
      await d.type(addressBox, SELECT_ALL + `localhost:${sites.port}/live?look=${theme}\uE007`);
      try {
        await waitFor("the live page", () => sites.log.some((e) => e.path === `/seen?in=frame&look=${theme}`));
      } catch (error) {
        const src = await app.exec(
          "return [document.querySelector('.bp-viewport iframe')?.src, document.querySelector(arguments[0]).value]",
          [addressBox],
        );
        throw new Error(
          `${String(error)}: frame and box ${JSON.stringify(src)}, asked ${JSON.stringify(sites.log.slice(-6).map((e) => e.method + " " + e.path))}`,
        );
      }
      await d.clickButton("Design");
      await d.click("[data-testid=design-overlay]");
      await d.type(".bp-pin-panel input", "Make the header green");
      await quiet();
      await shot("live-pin");
      await d.clickButton("Cancel", "//*[contains(@class,'bp-pin-panel')]");
      await d.clickButton("Design");
      await d.click("button[title='Viewport: 390px']");
      assert.equal(Math.round((await rect(".bp-viewport")).width), 390);
      const pressed = await app.exec(
        `return [...document.querySelectorAll(".bp-toolbar [aria-pressed=true]")].map((b) => b.title)`,
      );
      assert.deepEqual(pressed, ["Viewport: 390px"]);
      await shot("live-mobile");
      await d.click("button[title='Viewport: Fill']");

      await d.type(addressBox, SELECT_ALL + `localhost:${sites.denyPort}/blocked\uE007`);
      await d.waitText(".bp-viewport [role=alert]", "Site blocks inline iframe embedding");
      await quiet();
      await shot("notice");
    });
  });
}
