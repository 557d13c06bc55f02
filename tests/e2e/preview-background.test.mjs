// The real program under Xvfb: a page with no background of its own, shown in the browser
// preview's frame, stands on white in both themes (in the dark theme it used to get the app's
// near-black canvas behind its black text). The frame's box is read from a screenshot of the
// window, as a person would see it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { sleep, waitFor, x11 } from "./harness.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const skip = missingTools();
const SELECT_ALL = "\uE009a\uE009";

for (const theme of ["dark", "light"]) {
  describe(`a preview page without a background, in the ${theme} theme`, { skip }, () => {
    let provider;
    let home;
    let server;
    let port;
    let app;
    let d;

    before(async () => {
      provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
      server = createServer((_req, res) => {
        res
          .writeHead(200, { "Content-Type": "text/html" })
          .end(`<!doctype html><title>bare</title><p>A page with no background of its own.</p>`);
      });
      await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
      port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
      home = freshHome();
      const work = join(home, "work");
      mkdirSync(work);
      app = await startProgram(homeEnv(home), provider.baseUrl, {}, { theme });
      d = driver(app);
      await startSessionIn(d, work, "Show me the page");
      await d.mode("Browser");
    });

    after(async () => {
      await app?.close();
      await new Promise((r) => (server ? server.close(r) : r(undefined)));
      await provider?.close();
      if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    });

    it("stands on white", async () => {
      assert.equal(await app.exec("return document.documentElement.dataset.theme"), theme);
      await d.type("input[aria-label='Address']", `${SELECT_ALL}127.0.0.1:${port}/bare\uE007`);
      await waitFor("the frame", () =>
        app.exec("return document.querySelector('.bp-frame')?.getAttribute('src')?.endsWith('/bare') ?? false"),
      );
      await sleep(1500);
      const r = await app.exec(
        "const r = document.querySelector('.bp-frame').getBoundingClientRect(); return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height) };",
      );
      const window = x11(app.display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"]).trim().split("\n")[0];
      const shot = join(home, "window.png");
      x11(app.display, "import", ["-window", window, shot]);
      if (SHOTS) await app.screenshot(join(SHOTS, `preview-background-${theme}.png`));
      // below the page's one line of text, above where toasts stand
      const below = { x: r.x + 10, y: r.y + 50, w: r.w - 20, h: Math.round(r.h / 3) };
      const mean = Number(
        execFileSync(
          "convert",
          [
            shot,
            "-crop",
            `${below.w}x${below.h}+${below.x}+${below.y}`,
            "+repage",
            "-colorspace",
            "Gray",
            "-format",
            "%[fx:mean]",
            "info:",
          ],
          {
            encoding: "utf8",
          },
        ),
      );
      assert.ok(mean > 0.95, `the frame is white behind the page (mean brightness ${mean})`);
    });
  });
}
