// The real program under Xvfb with two application windows open on the same data: a session
// made in each window (the second one typed into with the real X keyboard and pointer) is in
// the sessions file after both windows saved, and both are there after a restart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, x11, sleep, waitFor } from "./harness.mjs";
import { launchWithSettings, storedSessions } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";

let provider;
let home;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  home = mkdtempSync(join(tmpdir(), "frim-e2e-two-"));
});
after(async () => {
  await provider?.close();
  if (home) rmSync(home, { recursive: true, force: true });
});

const env = () => ({
  HOME: home,
  XDG_CONFIG_HOME: join(home, ".config"),
  XDG_DATA_HOME: join(home, ".local/share"),
  XDG_CACHE_HOME: join(home, ".cache"),
});

const undecorated = /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/;

function frimWindows(display) {
  try {
    return x11(display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"]).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

const modelListings = () => provider.requests.filter((r) => r.path.endsWith("/models")).length;
const holding = (sessions, prompt) => sessions.find((s) => s.messages.some((m) => m.role === "user" && m.content === prompt));

test("a session made in each of two windows is kept, also after a restart", async () => {
  const first = "Made in the first window";
  const second = "Made in the second window";
  const { app, page } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { env: env() },
  );
  try {
    // The second window's page is up once its controller has listed the provider's models.
    const listings = modelListings();
    assert.deepEqual(await app.invoke("window_open_new"), { ok: true, value: null });
    const ids = await waitFor("two windows", () => (frimWindows(app.display).length === 2 ? frimWindows(app.display) : null));
    const other = ids.find((id) => !undecorated.test(x11(app.display, "xprop", ["-id", id, "_MOTIF_WM_HINTS"])));
    assert.ok(other, "the second window is the decorated one");
    await waitFor("the second window's page", () => modelListings() > listings, 20000);

    // Both show the new-session view at the same size, so the first one tells where the
    // second one's prompt box is.
    const size = (id) => /Geometry: (\d+x\d+)/.exec(x11(app.display, "xdotool", ["getwindowgeometry", id]))[1];
    assert.equal(size(other), size(ids.find((id) => id !== other)));
    const box = await app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
      return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);

    const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
    xdo("windowactivate", "--sync", other);
    xdo("mousemove", "--window", other, box.x, box.y);
    xdo("click", 1);
    await sleep(150); // the click's focus reaches the text box before the first key
    xdo("type", "--delay", 15, second);
    xdo("key", "Return");
    await waitFor("the second window's session saved", async () => holding(await storedSessions(app), second)?.status === "completed", 20000);
    if (SHOTS) await app.screenshot(join(SHOTS, "two-windows.png"));

    // The first window knew nothing of that session when it started; its own save keeps it.
    await page.type("textarea.composer-textarea", `${first}\uE007`);
    await page.waitFor("button[title='Copy response']");
    await waitFor("the first window's session saved", async () => holding(await storedSessions(app), first)?.status === "completed", 20000);
    const both = await storedSessions(app);
    assert.ok(holding(both, second), "the second window's session survived the first window's save");
  } finally {
    await app.close();
  }

  const again = await launchApp({ env: env() });
  try {
    const sessions = await storedSessions(again);
    assert.ok(holding(sessions, first), "the first window's session after the restart");
    assert.ok(holding(sessions, second), "the second window's session after the restart");
    assert.equal(new Set(sessions.map((s) => s.id)).size, sessions.length, "no session twice");
  } finally {
    await again.close();
  }
});
