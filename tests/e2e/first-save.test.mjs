// A new session is in the sessions file as soon as its first prompt is sent: the window's web
// process ending right after the send (a crash) leaves the session and its prompt for the page
// that is loaded again (and that page, having read the file, keeps them in it).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { isAlive, sleep, waitFor, childrenRunning } from "./harness.mjs";
import { keptHome, launchWithSettings } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
let provider;
let scratch;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  scratch = mkdtempSync(join(tmpdir(), "frim-e2e-first-save-"));
});
after(async () => {
  await provider?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
});

/** The program's web processes: its children that run WebKit's web process. */
const webProcesses = (pid) => childrenRunning(pid, "WebKitWebProcess");

function stored(file) {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return [];
  }
}

const PROMPT = "Keep this first prompt";
const withPrompt = (file) =>
  stored(file).find((s) => s.messages?.some((m) => m.role === "user" && m.content === PROMPT));

test("a web process ended right after the first prompt leaves the session and its prompt", async () => {
  const home = keptHome(scratch, "crash");
  // an answer that streams for about 10 s, as a real model's does
  provider.enqueue({ text: Array.from({ length: 110 }, (_, i) => `w${i + 1}`).join(" "), chunkSize: 5, delayMs: 90 });
  const { app, page } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { env: home.env },
  );
  try {
    const listings = () => provider.requests.filter((r) => r.path.endsWith("/models")).length;
    await page.type("textarea.composer-textarea", `${PROMPT}\uE007`);
    const sent = Date.now();
    // "right after": as soon as it is in the file, or a second after the send at the latest
    let inFile = 0;
    await waitFor("the prompt in the file", () => withPrompt(home.sessionsFile) !== undefined, 1000).then(
      () => (inFile = Date.now() - sent),
      () => {},
    );
    const listed = listings();
    const ended = webProcesses(app.pid);
    assert.ok(ended.length > 0, "the program runs a web process");
    for (const pid of ended) process.kill(pid, "SIGKILL");
    console.log(`first save: ${inFile ? `${inFile} ms after the send` : "none within 1 s"}; web process killed`);
    await waitFor("the page loaded again", () => listings() > listed, 20000);
    await sleep(2000); // the page loaded again reads the file, and saves what it shows
    const session = withPrompt(home.sessionsFile);
    assert.ok(session, "the session and its prompt are in the file after the reload");
    assert.ok(isAlive(app.pid), "the program runs");
    // the driver's session ends with the page; the window shows the session's row (screenshot)
    if (SHOTS) await app.screenshot(join(SHOTS, "first-save-after-crash.png"));
  } finally {
    await app.close();
  }
});
