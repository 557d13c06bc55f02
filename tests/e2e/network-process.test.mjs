// The real program under Xvfb: WebKit's network process ends while an answer streams in. A
// command call whose request died with it must fail with an error text, so that the turn ends
// as failed with that text (instead of "working…" for good) and the next prompt typed with the
// X keyboard is sent and answered. The program runs without WebDriver here: the automation
// session ends the whole program with the network process.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { FRIM_BINARY, isAlive, sleep, startDisplay, waitFor, x11, childrenRunning } from "./harness.mjs";
import { activateWindow, frimWindows, keptHome, launchWithSettings } from "./page.mjs";
import { missingTools } from "./workbench-support.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const skip = missingTools();

/** The program's children that run the WebKit process named. */

describe("the network process ends mid-answer", { skip }, () => {
  let provider;
  let scratch;
  let kept;
  let box;
  let display;
  let program;
  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    scratch = mkdtempSync(join(tmpdir(), "frim-e2e-network-"));
    kept = keptHome(scratch, "home");
    // The settings are written through the driven page; the program is then started again as
    // from a desktop launcher.
    const { app } = await launchWithSettings(
      { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
      { env: kept.env },
    );
    try {
      box = await app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
        return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);
    } finally {
      await app.close();
    }
    display = await startDisplay();
    program = spawn(FRIM_BINARY, [], {
      env: { ...process.env, ...kept.env, DISPLAY: display.display, FRIM_AUTOMATION: "" },
      stdio: "ignore",
    });
  });
  after(async () => {
    if (program && isAlive(program.pid)) program.kill("SIGKILL");
    display?.stop();
    await provider?.close();
    if (scratch) rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
  });

  const stored = () => {
    try {
      return JSON.parse(readFileSync(kept.sessionsFile, "utf8"));
    } catch {
      return [];
    }
  };
  const holding = (prompt) => stored().find((s) => s.messages.some((m) => m.role === "user" && m.content === prompt));

  it("ends the turn as failed with the error text, and the next prompt is answered", async (t) => {
    const [window] = await waitFor("the window", () => {
      const found = frimWindows(display.display);
      return found.length ? found : null;
    });
    const listed = () => provider.requests.some((r) => r.path.endsWith("/models"));
    await waitFor("the page", listed, 20000);
    await sleep(500);
    const xdo = (...args) => x11(display.display, "xdotool", args.map(String));
    // the first into the new-session view's prompt box; the next where the focus stays after a send
    const send = async (prompt, click) => {
      await activateWindow(display.display, window);
      if (click) {
        xdo("mousemove", "--window", window, box.x, box.y);
        xdo("click", 1);
        await sleep(150);
      }
      xdo("type", "--delay", 5, prompt);
      xdo("key", "Return");
    };

    // a long answer, a chunk every 200 ms
    const long = "[[slow]] " + "many words ".repeat(20).trim();
    await send(long, true);
    await waitFor(
      "the answer streaming",
      () => holding(long)?.messages.some((m) => m.role === "assistant" && m.content.startsWith("Echo:")),
      20000,
    );
    const ended = childrenRunning(program.pid, "WebKitNetworkProcess");
    assert.ok(ended.length > 0, "the program runs a network process");
    for (const pid of ended) process.kill(pid, "SIGKILL");
    const killed = Date.now();

    const failed = await waitFor(
      "the turn's end",
      () => (holding(long)?.status !== "running" ? holding(long) : null),
      30000,
    );
    if (SHOTS) x11(display.display, "import", ["-window", "root", join(SHOTS, "network-process-ended.png")]);
    t.diagnostic(`the turn ended ${((Date.now() - killed) / 1000).toFixed(1)} s after the network process`);
    assert.equal(failed.status, "needs_review");
    assert.match(
      failed.messages.at(-1).content,
      /Lost the connection to the application: the answer to llm_http_stream_post never arrived/,
    );

    const next = "Are you there?";
    await send(next, false);
    await waitFor("the next answer", () => holding(next)?.status === "completed", 20000);
    assert.ok(holding(next).messages.some((m) => m.role === "assistant" && m.content === `Echo: ${next}`));
    assert.ok(isAlive(program.pid), "the program runs");
  });
});
