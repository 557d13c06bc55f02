// The real program under Xvfb against a loopback site of the test's own: a preview page that
// redirects its frame to a local file never leaves the window blank or gone, and a window whose
// web process ends for any reason gets its page back (with a toast that says so, seen in the
// screenshots); in both a new message typed with the X keyboard gets its answer.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { isAlive, sleep, waitFor, x11, childrenRunning, serveOnLoopback } from "./harness.mjs";
import { activateWindow } from "./page.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const skip = missingTools();
const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const SELECT_ALL = "\uE009a\uE009";

/** Pages on 127.0.0.1: /to?where=ADDRESS answers a redirect there, anything else a small page. */
async function startRedirectSite() {
  const log = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    log.push(`${req.method} ${url.pathname}${url.search}`);
    if (url.pathname === "/to") {
      res.writeHead(302, { Location: url.searchParams.get("where") ?? "/" }).end();
      return;
    }
    res
      .writeHead(200, { "Content-Type": "text/html" })
      .end(`<!doctype html><title>plain</title><p>plain page ${url.pathname}</p>`);
  });
  return serveOnLoopback(server, log);
}

/** The program's web processes: its children that run WebKit's web process. */
const webProcesses = (pid) => childrenRunning(pid, "WebKitWebProcess");

/** The sessions file as it is on disk. */
function storedOnDisk(home) {
  try {
    return JSON.parse(readFileSync(join(home, ".config/dev.frim.desktop/frim-sessions.json"), "utf8"));
  } catch {
    return [];
  }
}

/** How many colours the window shows: a blank window has one or two. */
function coloursOf(app, window) {
  const shot = join(app.home, `window-${Date.now()}.png`);
  x11(app.display, "import", ["-window", window, shot]);
  return Number(execFileSync("convert", [shot, "-format", "%k", "info:"], { encoding: "utf8" }));
}

describe("a preview page cannot blank the window", { skip }, () => {
  let provider;
  let home;
  let site;
  let app;
  let d;
  let window;
  /** Where the new-session view's prompt box is, which a page loaded again shows first. */
  let newSessionBox;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    const work = join(home, "work");
    mkdirSync(work);
    site = await startRedirectSite();
    app = await startProgram(homeEnv(home), provider.baseUrl);
    d = driver(app);
    await d.waitFor("h1.new-session-heading");
    newSessionBox = await promptBoxNow();
    await startSessionIn(d, work, "Hello");
    window = x11(app.display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"]).trim().split("\n")[0];
  });

  after(async () => {
    await app?.close();
    await site?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const listings = () => provider.requests.filter((r) => r.path.endsWith("/models")).length;
  const answered = (prompt) =>
    storedOnDisk(home).some((s) => s.messages.some((m) => m.role === "assistant" && m.content === `Echo: ${prompt}`));

  /** Whether the page that WebDriver drives is still the one it started with. */
  async function drivenPageLives() {
    try {
      return (await app.exec("return location.href")).startsWith("frimapp://localhost/");
    } catch {
      return false;
    }
  }

  /**
   * Sends a prompt as a person does, with the X pointer and keyboard, into the prompt box at
   * `promptBox`, and waits for its answer in the sessions file.
   */
  async function askAndHear(prompt, promptBox) {
    const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
    await activateWindow(app.display, window);
    xdo("mousemove", "--window", window, promptBox.x, promptBox.y);
    xdo("click", 1);
    await sleep(150);
    xdo("type", "--delay", 15, prompt);
    xdo("key", "Return");
    await waitFor(`the answer to ${prompt}`, () => answered(prompt), 20000);
  }

  const promptBoxNow = () =>
    app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
      return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);

  it("leaves a working window after the preview frame is redirected to a local file", async () => {
    await d.mode("Browser");
    const box = await promptBoxNow();
    const before = listings();
    const target = "file:///etc/passwd";
    const path = `/to?where=${encodeURIComponent(target)}`;
    await d.type("input[aria-label='Address']", `${SELECT_ALL}127.0.0.1:${site.port}${path}\uE007`);
    await waitFor("the frame's request", () => site.log.includes(`GET ${path}`));
    await sleep(1500);
    // Either the page is untouched, or it ended and was loaded again: never blank, never gone.
    const lives = await drivenPageLives();
    if (!lives) await waitFor("the page loaded again", () => listings() > before, 20000);
    await sleep(1000); // the page's first frames
    if (SHOTS) await app.screenshot(join(SHOTS, "preview-redirect-to-file.png"));
    assert.ok(isAlive(app.pid), "the program runs");
    assert.ok(coloursOf(app, window) > 50, "the window shows its page, not a blank rectangle");
    await askAndHear("Still there?", lives ? box : newSessionBox);
  });

  it("loads the page again when the window's web process ends, and a new message gets its answer", async () => {
    const before = listings();
    const ended = webProcesses(app.pid);
    assert.ok(ended.length > 0, "the program runs a web process");
    for (const pid of ended) process.kill(pid, "SIGKILL");
    await waitFor("the page loaded again", () => listings() > before, 20000);
    await sleep(1000);
    if (SHOTS) await app.screenshot(join(SHOTS, "web-process-ended.png"));
    assert.ok(
      webProcesses(app.pid).some((pid) => !ended.includes(pid)),
      "a new web process",
    );
    assert.ok(coloursOf(app, window) > 50, "the window shows its page, not a blank rectangle");
    await askAndHear("And after the end?", newSessionBox);
  });
});
