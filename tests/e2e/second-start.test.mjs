// The real program under Xvfb, started twice on one configuration folder: the second start
// opens a window in the running program and ends, so a session made in each window and one
// deleted are all as they should be after a restart. Once without a session bus (the lock and
// socket in the runtime folder) and once on a session bus of the test's own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { FRIM_BINARY, launchApp, sleep, waitFor, x11 } from "./harness.mjs";
import {
  activateWindow,
  frimWindows,
  launchWithSettings,
  storeDoomedAndKept,
  storedSessions,
  undecorated,
} from "./page.mjs";
import { missingTools } from "./workbench-support.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const skip = missingTools();

/** A session bus of the test's own; its address, and a way to end it. */
async function startSessionBus(dir) {
  const bus = spawn(
    "dbus-daemon",
    ["--session", "--nofork", "--print-address=1", `--address=unix:path=${join(dir, "bus")}`],
    {
      stdio: ["ignore", "pipe", "ignore"],
    },
  );
  let out = "";
  bus.stdout.on("data", (d) => (out += d));
  const address = await waitFor("the session bus", () => (out.includes("\n") ? out.trim() : null));
  return { address, stop: () => bus.kill("SIGKILL") };
}

const holding = (sessions, prompt) =>
  sessions.find((s) => s.messages.some((m) => m.role === "user" && m.content === prompt));

describe("a second start on the same configuration folder", { skip }, () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  });
  after(async () => {
    await provider?.close();
  });

  for (const withBus of [false, true]) {
    it(`opens a window in the running program, and no session is lost (${withBus ? "on a session bus" : "without a session bus"})`, async (t) => {
      const home = mkdtempSync(join(tmpdir(), "frim-e2e-second-"));
      const runtime = join(home, "runtime");
      mkdirSync(runtime, { mode: 0o700 });
      const bus = withBus ? await startSessionBus(runtime) : null;
      // however the test ends: a bus left running would keep this file's process from ending
      t.after(() => {
        bus?.stop();
        rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      });
      const env = {
        HOME: home,
        XDG_CONFIG_HOME: join(home, ".config"),
        XDG_DATA_HOME: join(home, ".local/share"),
        XDG_CACHE_HOME: join(home, ".cache"),
        XDG_RUNTIME_DIR: runtime,
        DBUS_SESSION_BUS_ADDRESS: bus ? bus.address : "",
      };
      let app;
      try {
        ({ app } = await launchWithSettings(
          { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
          { env },
        ));
        const { doomed } = await storeDoomedAndKept(app);
        const page = { exists: (css) => app.exec("return document.querySelector(arguments[0]) !== null", [css]) };
        await waitFor("the stored sessions", () => page.exists(".session-row[data-session-id='sess-doomed']"));
        const box =
          await app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
          return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);

        // The second start: the same folders, no automation, as from a desktop launcher.
        const listings = provider.requests.filter((r) => r.path.endsWith("/models")).length;
        const second = spawn(FRIM_BINARY, [], {
          env: { ...process.env, ...env, DISPLAY: app.display, FRIM_AUTOMATION: "" },
          stdio: ["ignore", "ignore", "pipe"],
        });
        let secondErr = "";
        second.stderr.on("data", (d) => (secondErr += d));
        const code = await Promise.race([
          new Promise((r) => second.on("exit", (c) => r(c))),
          sleep(15000).then(() => "still running"),
        ]);
        if (code === "still running") second.kill("SIGKILL");
        assert.equal(code, 0, `the second start ends at once, handing over: ${secondErr}`);
        const ids = await waitFor("two windows", () =>
          frimWindows(app.display).length === 2 ? frimWindows(app.display) : null,
        );
        const other = ids.find((id) => !undecorated.test(x11(app.display, "xprop", ["-id", id, "_MOTIF_WM_HINTS"])));
        assert.ok(other, "the new window is a decorated window of the running program");
        // the route taken: the bus when there is one, else the lock and socket
        const ours = readdirSync(runtime)
          .filter((f) => f.startsWith("frim-"))
          .sort();
        assert.deepEqual(
          ours.map((f) => f.replace(/^frim-[0-9a-f]+/, "frim-KEY")),
          withBus ? [] : ["frim-KEY.lock", "frim-KEY.sock"],
        );
        await waitFor(
          "the new window's page",
          () => provider.requests.filter((r) => r.path.endsWith("/models")).length > listings,
          20000,
        );

        // A session made in the new window, with the real X pointer and keyboard.
        const inSecond = "Made in the window of the second start";
        const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
        await activateWindow(app.display, other);
        xdo("mousemove", "--window", other, box.x, box.y);
        xdo("click", 1);
        await sleep(150);
        xdo("type", "--delay", 15, inSecond);
        xdo("key", "Return");
        await waitFor(
          "its session saved",
          async () => holding(await storedSessions(app), inSecond)?.status === "completed",
          20000,
        );
        if (SHOTS) await app.screenshot(join(SHOTS, `second-start-${withBus ? "bus" : "runtime"}.png`));

        // One made and one deleted in the first window.
        const inFirst = "Made in the first window";
        await app.exec(
          `[...document.querySelectorAll(".session-row")].find((e) => e.getAttribute("data-session-id") === "sess-doomed").click();`,
        );
        await waitFor("the doomed session open", () => page.exists("button[aria-label='Session actions']"));
        await app.exec(`document.querySelector("button[aria-label='Session actions']").click();`);
        await waitFor("the menu", () =>
          app.exec(
            `return [...document.querySelectorAll(".popover-item")].some((e) => e.textContent.includes("Delete session"))`,
          ),
        );
        await app.exec(
          `[...document.querySelectorAll(".popover-item")].find((e) => e.textContent.includes("Delete session")).click();`,
        );
        await waitFor("the dialog", () => page.exists(".modal-window"));
        await app.exec(
          `[...document.querySelectorAll(".modal-window button")].find((e) => e.textContent.includes("Delete Session")).click();`,
        );
        await waitFor(
          "the deletion saved",
          async () => !(await storedSessions(app)).some((s) => s.id === doomed.id),
          20000,
        );
        await app.exec(`document.querySelector(".sidebar-top-actions .sidebar-action-btn").click();`);
        await waitFor("the new-session view", () => page.exists("h1.new-session-heading"));
        const { pageDriver } = await import("./page.mjs");
        await pageDriver(app).type("textarea.composer-textarea", `${inFirst}\uE007`);
        await waitFor(
          "the first window's session saved",
          async () => holding(await storedSessions(app), inFirst)?.status === "completed",
          20000,
        );
        // the other window saves once more after the deletion
        await activateWindow(app.display, other);
        await sleep(1000);
      } finally {
        await app?.close();
      }

      const again = await launchApp({ env });
      try {
        const sessions = await storedSessions(again);
        assert.ok(holding(sessions, "Made in the window of the second start"), "the second start's session");
        assert.ok(holding(sessions, "Made in the first window"), "the first window's session");
        assert.ok(
          sessions.some((s) => s.id === "sess-kept"),
          "the kept session",
        );
        assert.ok(!sessions.some((s) => s.id === "sess-doomed"), "the deleted session stays deleted");
        assert.equal(new Set(sessions.map((s) => s.id)).size, sessions.length, "no session twice");
      } finally {
        await again.close();
      }
    });
  }
});
