// The real program under Xvfb: a window opened for an external address (a "browser-" window)
// never shows the app's own pages. Pages of a loopback site of the test's own try every way in:
// a frame of the app's page, a frame redirected there, and moving the window itself there; the
// window keeps showing the external page (no app page is painted where the frame stands).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp, sleep, waitFor, x11, serveOnLoopback } from "./harness.mjs";
import { freshHome, homeEnv, missingTools } from "./workbench-support.mjs";

const skip = missingTools();
const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const APP_PAGE = "frimapp://localhost/index.html";

/** Where the frame stands in each page, and its size: a white box unless something paints it. */
const FRAME = { width: 600, height: 400 };

function page(title, body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>
<style>html, body { margin: 0; background: #fff; } iframe { display: block; border: 0; background: #fff; width: ${FRAME.width}px; height: ${FRAME.height}px; }</style>
</head><body>${body}</body></html>`;
}

async function startSite() {
  const log = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    log.push(url.pathname + url.search);
    const html = (text) => res.writeHead(200, { "Content-Type": "text/html", "Cache-Control": "no-store" }).end(text);
    switch (url.pathname) {
      case "/to":
        res.writeHead(302, { Location: url.searchParams.get("where") ?? "/" }).end();
        return;
      case "/frame":
        html(page("Frames the app", `<iframe src="${APP_PAGE}"></iframe>`));
        return;
      case "/redirected-frame":
        html(page("Frames a redirect to the app", `<iframe src="/to?where=${encodeURIComponent(APP_PAGE)}"></iframe>`));
        return;
      case "/move":
        html(
          page(
            "Moves to the app",
            `<iframe src="about:blank"></iframe><script>
          setTimeout(() => { location.href = ${JSON.stringify(APP_PAGE)}; }, 200);
          setTimeout(() => fetch("/still-here?from=move"), 1500);
        </script>`,
          ),
        );
        return;
      case "/redirect-top":
        res.writeHead(302, { Location: APP_PAGE }).end();
        return;
      default:
        html(page("Plain", "<p>plain</p>"));
    }
  });
  return serveOnLoopback(server, log);
}

describe("a browser window shows external addresses only", { skip }, () => {
  let home;
  let site;
  let app;

  before(async () => {
    home = freshHome();
    site = await startSite();
    app = await launchApp({ env: homeEnv(home) });
  });

  after(async () => {
    await app?.close();
    await site?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  /** Opens a browser window on `path` and answers its X window id once it is on screen. */
  async function open(title, path) {
    const reply = await app.invoke("open_native_browser_tab", { title, url: `http://127.0.0.1:${site.port}${path}` });
    assert.deepEqual(reply, { ok: true, value: null });
    return waitFor(`the window ${title}`, () => {
      try {
        return (
          x11(app.display, "xdotool", ["search", "--onlyvisible", "--name", `^${title}$`])
            .trim()
            .split("\n")[0] || null
        );
      } catch {
        return null;
      }
    });
  }

  /** How bright the frame's box is in the window, 0 (black) to 1 (white). */
  function frameBrightness(window, name) {
    const shot = join(home, `${name}.png`);
    x11(app.display, "import", ["-window", window, shot]);
    const mean = execFileSync(
      "convert",
      [
        shot,
        "-crop",
        `${FRAME.width}x${FRAME.height}+0+0`,
        "+repage",
        "-colorspace",
        "Gray",
        "-format",
        "%[fx:mean]",
        "info:",
      ],
      { encoding: "utf8" },
    );
    return Number(mean);
  }

  const cases = [
    { name: "a frame of the app's page", path: "/frame" },
    { name: "a frame redirected to the app's page", path: "/redirected-frame" },
  ];
  for (const { name, path } of cases) {
    it(`refuses ${name}`, async () => {
      const title = `Case ${path.slice(1)}`;
      const window = await open(title, path);
      await waitFor("the page", () => site.log.includes(path));
      await sleep(2500); // the app's page paints within this, when it is let in
      if (SHOTS) await app.screenshot(join(SHOTS, `browser-window-${path.slice(1)}.png`));
      const brightness = frameBrightness(window, path.slice(1));
      assert.ok(brightness > 0.8, `the frame's box is white, not the app's dark page (mean ${brightness})`);
    });
  }

  it("refuses to move the window itself to the app's page, by script or by redirect", async () => {
    const moved = await open("Case move", "/move");
    await waitFor("the page still there after its move", () => site.log.includes("/still-here?from=move"), 10000);
    const redirected = await open("Case redirect", "/redirect-top");
    await waitFor("the redirect", () => site.log.includes("/redirect-top"));
    await sleep(2500);
    for (const [window, name] of [
      [moved, "move"],
      [redirected, "redirect-top"],
    ]) {
      const brightness = frameBrightness(window, name);
      assert.ok(brightness > 0.8, `${name}: no app page in the window (mean ${brightness})`);
    }
    // the app's own window still shows the app
    assert.ok((await app.exec("return location.href")).startsWith("frimapp://localhost/"));
    assert.equal(await app.exec("return !!document.querySelector('.frim-app-shell')"), true);
  });
});
