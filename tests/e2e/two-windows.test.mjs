// The real program under Xvfb with two application windows open on the same data: a session
// made in each window (the second one typed into with the real X keyboard and pointer) is in
// the sessions file after both windows saved, and both are there after a restart; a session
// deleted in one window stays deleted when the other, which held it too, saves.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, x11, sleep, waitFor } from "./harness.mjs";
import {
  activateWindow,
  frimWindows,
  launchWithSettings,
  storeDoomedAndKept,
  storedSessions,
  undecorated,
} from "./page.mjs";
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
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
});

const env = (at = home) => ({
  HOME: at,
  XDG_CONFIG_HOME: join(at, ".config"),
  XDG_DATA_HOME: join(at, ".local/share"),
  XDG_CACHE_HOME: join(at, ".cache"),
});

const modelListings = () => provider.requests.filter((r) => r.path.endsWith("/models")).length;
const holding = (sessions, prompt) =>
  sessions.find((s) => s.messages.some((m) => m.role === "user" && m.content === prompt));

/** Opens a second application window and waits until its page is up; answers its X window id. */
async function openSecondWindow(app) {
  // The second window's page is up once its controller has listed the provider's models.
  const listings = modelListings();
  assert.deepEqual(await app.invoke("window_open_new"), { ok: true, value: null });
  const ids = await waitFor("two windows", () =>
    frimWindows(app.display).length === 2 ? frimWindows(app.display) : null,
  );
  const other = ids.find((id) => !undecorated.test(x11(app.display, "xprop", ["-id", id, "_MOTIF_WM_HINTS"])));
  assert.ok(other, "the second window is the decorated one");
  await waitFor("the second window's page", () => modelListings() > listings, 20000);
  // Both are at the same size, so where a box is in the first one tells where it is in the second.
  const size = (id) => /Geometry: (\d+x\d+)/.exec(x11(app.display, "xdotool", ["getwindowgeometry", id]))[1];
  assert.equal(size(other), size(ids.find((id) => id !== other)));
  return other;
}

/** Where the first window's prompt box is now. */
const promptBox = (app) =>
  app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
    return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);

/** Types a prompt into the other window's prompt box with the real X pointer and keyboard. */
async function typeIntoWindow(app, window, box, text) {
  const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
  await activateWindow(app.display, window);
  xdo("mousemove", "--window", window, box.x, box.y);
  xdo("click", 1);
  await sleep(150); // the click's focus reaches the text box before the first key
  xdo("type", "--delay", 15, text);
  xdo("key", "Return");
}

test("a session made in each of two windows is kept, also after a restart", async () => {
  const first = "Made in the first window";
  const second = "Made in the second window";
  const { app, page } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { env: env() },
  );
  try {
    // Both show the new-session view, so the first one tells where the second one's prompt box is.
    const other = await openSecondWindow(app);
    await typeIntoWindow(app, other, await promptBox(app), second);
    await waitFor(
      "the second window's session saved",
      async () => holding(await storedSessions(app), second)?.status === "completed",
      20000,
    );
    if (SHOTS) await app.screenshot(join(SHOTS, "two-windows.png"));

    // The first window knew nothing of that session when it started; its own save keeps it.
    await page.type("textarea.composer-textarea", `${first}\uE007`);
    await page.waitFor("button[title='Copy response']");
    await waitFor(
      "the first window's session saved",
      async () => holding(await storedSessions(app), first)?.status === "completed",
      20000,
    );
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

test("a session deleted in one window stays deleted when the other window, which held it, saves", async () => {
  const own = mkdtempSync(join(tmpdir(), "frim-e2e-two-del-"));
  const { app, page } = await launchWithSettings(
    { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
    { env: env(own) },
  );
  try {
    const { doomed, kept } = await storeDoomedAndKept(app);
    await page.waitFor(".session-row[data-session-id='sess-doomed']");
    await page.waitFor(".session-row[data-session-id='sess-kept']");

    // The second window saves only once it has loaded the file, so its first saved turn says
    // it holds the doomed session too.
    const other = await openSecondWindow(app);
    const typedFirst = "Typed in the second window";
    await typeIntoWindow(app, other, await promptBox(app), typedFirst);
    await waitFor(
      "the second window's session saved",
      async () => holding(await storedSessions(app), typedFirst)?.status === "completed",
      20000,
    );
    assert.ok((await storedSessions(app)).some((s) => s.id === doomed.id));

    // Deleted in the first window, through its session menu.
    await page.click(".session-row[data-session-id='sess-doomed']");
    await page.waitFor("button[aria-label='Session actions']");
    await page.click("button[aria-label='Session actions']");
    await app.exec(
      `[...document.querySelectorAll(".popover-item")].find((e) => e.textContent.includes("Delete session")).click();`,
    );
    await page.waitFor(".modal-window");
    await app.exec(
      `[...document.querySelectorAll(".modal-window button")].find((e) => e.textContent.includes("Delete Session")).click();`,
    );
    await waitFor(
      "the deletion saved",
      async () => !(await storedSessions(app)).some((s) => s.id === doomed.id),
      20000,
    );

    // The second window goes on in its own session; its save holds its whole list.
    await page.waitFor("textarea.composer-textarea");
    const typedSecond = "And once more after the deletion";
    await typeIntoWindow(app, other, await promptBox(app), typedSecond);
    await waitFor(
      "the second window's next turn saved",
      async () => {
        const session = holding(await storedSessions(app), typedSecond);
        return session?.status === "completed" && holding([session], typedFirst) !== undefined;
      },
      20000,
    );
    if (SHOTS) await app.screenshot(join(SHOTS, "two-windows-deleted.png"));

    const stored = await storedSessions(app);
    assert.deepEqual(
      stored.filter((s) => s.id === doomed.id),
      [],
      "the doomed session is not in the file",
    );
    assert.ok(
      stored.some((s) => s.id === kept.id),
      "the kept session is in the file",
    );
    assert.deepEqual(
      await page.texts(".session-row[data-session-id='sess-doomed']"),
      [],
      "nor in the first window's sidebar",
    );
    assert.equal(await page.exists(".session-row[data-session-id='sess-kept']"), true);
  } finally {
    await app.close();
    rmSync(own, { recursive: true, force: true });
  }
});
