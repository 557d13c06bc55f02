// The configuration folder on a full file system (a tmpfs in a mount namespace of this test's
// own): a save that fails says so once with the system's reason, is tried again until space is
// back and then says it worked; a close while changes are unsaved keeps the window and says
// why, and the next start shows what was made once space came back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { isAlive, launchApp, sleep, waitFor } from "./harness.mjs";
import { keptHome, launchWithSettings } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const inNamespace = process.env.FRIM_E2E_MOUNT_NS === "1";
const canMount = process.getuid?.() === 0 && spawnSync("unshare", ["--version"]).status === 0;

/** This file's environment for its run in the namespace, as a run of its own (not a child of this runner). */
function innerEnv() {
  /** @type {Record<string, string | undefined>} */
  const env = { ...process.env, FRIM_E2E_MOUNT_NS: "1" };
  delete env.NODE_TEST_CONTEXT;
  return env;
}

/**
 * Runs this file again in a mount namespace of its own. Where the root is no mount point (a
 * chroot), the namespace's mounts cannot all be made private ("cannot change root filesystem
 * propagation"): it then keeps the propagation it was given, and the run makes the folder it
 * works in a private mount of its own (FRIM_E2E_PRIVATE_DIR) before it mounts anything beneath
 * it, so nothing it mounts reaches the host.
 */
function runInNamespace() {
  const args = [process.execPath, "--test", "--test-reporter=spec", fileURLToPath(import.meta.url)];
  /** @type {import("node:child_process").SpawnSyncOptionsWithStringEncoding} */
  const options = { env: innerEnv(), encoding: "utf8", timeout: 8 * 60_000 };
  const run = spawnSync("unshare", ["-m", "--propagation", "private", ...args], options);
  if (run.status === 0 || !run.stderr.includes("cannot change root filesystem propagation")) return run;
  const dir = mkdtempSync(join(tmpdir(), "frim-e2e-full-"));
  try {
    return spawnSync("unshare", ["-m", "--propagation", "unchanged", ...args], {
      ...options,
      env: { ...options.env, FRIM_E2E_PRIVATE_DIR: dir },
    });
  } finally {
    // the folder's bind onto itself comes back here where the host's mounts are shared
    spawnSync("umount", ["-l", dir]);
    rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
  }
}

// A mount of the test's own needs a mount namespace of its own: the file runs itself again in one.
if (!inNamespace)
  test(
    "a full configuration folder (in a private mount namespace)",
    { skip: !canMount && "needs root and unshare" },
    () => {
      const run = runInNamespace();
      const out = `${run.stdout}\n${run.stderr}`;
      for (const line of out.split("\n")) if (line.includes("full disk:")) console.log(line.trim());
      assert.equal(run.status, 0, out);
    },
  );

let provider;
let scratch;
if (inNamespace) {
  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    const own = process.env.FRIM_E2E_PRIVATE_DIR;
    if (own) {
      execFileSync("mount", ["--bind", own, own]);
      execFileSync("mount", ["--make-private", own]);
    }
    scratch = own || mkdtempSync(join(tmpdir(), "frim-e2e-full-"));
  });
  after(async () => {
    await provider?.close();
    if (scratch) {
      spawnSync("umount", ["-l", join(scratch, "home/.config")]);
      spawnSync("umount", ["-l", join(scratch, "data-home/.local/share")]);
      // the folder given to this run is removed by the run that gave it
      if (process.env.FRIM_E2E_PRIVATE_DIR) spawnSync("umount", ["-l", scratch]);
      else rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
    }
  });
}

/** Fills the file system under `dir` to the last byte; answers the filler's path. */
function fill(dir) {
  const path = join(dir, "filler");
  const fd = openSync(path, "w");
  const chunk = Buffer.alloc(64 * 1024, 120);
  try {
    for (let size = chunk.length; size >= 1;) {
      try {
        writeSync(fd, chunk, 0, size);
      } catch (error) {
        if (/** @type {NodeJS.ErrnoException} */ (error).code !== "ENOSPC") throw error;
        size = Math.floor(size / 2);
      }
    }
  } finally {
    closeSync(fd);
  }
  return path;
}

const stored = (file) => {
  try {
    return JSON.parse(readFileSync(file, "utf8"));
  } catch {
    return [];
  }
};

/** Whether a row of the sidebar names `text`. */
const rowShown = (app, text) =>
  app.exec(`return [...document.querySelectorAll(".session-row")].some((r) => r.textContent.includes(arguments[0]))`, [
    text,
  ]);
const PROMPT = "Made while the disk was full";
const withPrompt = (file) =>
  stored(file).some((s) => s.messages?.some((m) => m.role === "user" && m.content === PROMPT));

if (inNamespace)
  test("a failed save is said once and tried again, a close keeps the window, and a restart shows the session", async () => {
    const home = keptHome(scratch, "home");
    const config = home.env.XDG_CONFIG_HOME;
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m,mode=0700", "frim-full", config]);
    mkdirSync(join(config, "dev.frim.desktop"), { mode: 0o700 });
    const settings = { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false };
    let { app, page } = await launchWithSettings(settings, { env: home.env });
    try {
      const filler = fill(config);
      await page.type("textarea.composer-textarea", `${PROMPT}\uE007`);
      await page.waitFor("button[title='Copy response']");

      // said once, with the system's reason, for as long as the disk stays full
      const failures = new Set();
      const seen = async () => {
        const cards = await app.exec(
          `return [...document.querySelectorAll(".toast-card")].map((e) => [e.dataset.toastId, e.textContent])`,
        );
        for (const [id, text] of cards) if (text.includes("Changes could not be saved")) failures.add(`${id} ${text}`);
        return cards.map(([, text]) => text);
      };
      await waitFor("the failure's message", async () => (await seen(), failures.size > 0), 10000);
      assert.match([...failures][0], /No space left on device/);
      if (SHOTS) await app.screenshot(join(SHOTS, "full-disk-failed-save.png"));
      for (let i = 0; i < 12; i++) {
        await seen();
        await sleep(500);
      }
      assert.equal(failures.size, 1, [...failures].join("\n"));
      assert.equal(withPrompt(home.sessionsFile), false);

      // a close while it is unsaved keeps the window, and says why
      await app.exec(`document.querySelector("button[aria-label='Close']").click()`);
      await waitFor("the close's message", async () => (await seen()).some((t) => t.includes("Changes are not saved")));
      if (SHOTS) await app.screenshot(join(SHOTS, "full-disk-close-kept.png"));
      await sleep(6000); // past the close's own wait
      assert.ok(isAlive(app.pid), "the window is kept");
      assert.equal(await app.exec("return document.readyState"), "complete");

      // space comes back: saved by the retry alone (no change made), and said so; how soon is
      // the figure printed, not a bound of the test
      rmSync(filler);
      const freed = Date.now();
      // retried every 8 s by now
      await waitFor("the session in the file", () => withPrompt(home.sessionsFile), 20000);
      const seconds = (Date.now() - freed) / 1000;
      console.log(`full disk: saved ${seconds.toFixed(2)} s after space came back`);
      await waitFor("the success message", async () => (await seen()).some((t) => t.includes("Changes saved")));

      // a close now goes at once
      await app.exec(`document.querySelector("button[aria-label='Close']").click()`);
      await waitFor("the program to end", () => !isAlive(app.pid), 15000);
    } finally {
      await app.close();
    }

    ({ app, page } = await launchWithSettings(settings, { env: home.env }));
    try {
      await waitFor("the session's row", () => rowShown(app, PROMPT));
      console.log("full disk: the restart shows the session made while the disk was full");
      if (SHOTS) await app.screenshot(join(SHOTS, "full-disk-restart.png"));

      // full again: a second close, after the message, closes all the same and the new session
      // is lost, while the file keeps what it held
      const filler = fill(config);
      await page.type("textarea.composer-textarea", "Lost by choice\uE007");
      await page.waitFor("button[title='Copy response']");
      await waitFor("the failure's message", async () =>
        (await page.texts(".toast-card")).some((t) => t.includes("Changes could not be saved")),
      );
      await app.exec(`document.querySelector("button[aria-label='Close']").click()`);
      await waitFor("the close's message", async () =>
        (await page.texts(".toast-card")).some((t) => t.includes("Changes are not saved")),
      );
      assert.ok(isAlive(app.pid), "the window is kept");
      await app.exec(`document.querySelector("button[aria-label='Close']").click()`);
      await waitFor("the program to end", () => !isAlive(app.pid), 15000);
      rmSync(filler);
    } finally {
      await app.close();
    }

    ({ app, page } = await launchWithSettings(settings, { env: home.env }));
    try {
      await waitFor("the session's row", () => rowShown(app, PROMPT));
      const rows = await page.texts(".session-row");
      assert.ok(!rows.some((t) => t.includes("Lost by choice")), rows.join(" | "));
      console.log(`full disk: after a close anyway, the restart shows ${rows.length} rows: ${rows.join(" | ")}`);

      // a quit asked from outside (a log-out) is never held by a failing save
      fill(config);
      await page.type("textarea.composer-textarea", "Made before a log-out\uE007");
      await page.waitFor("button[title='Copy response']");
      await waitFor("the failure's message", async () =>
        (await page.texts(".toast-card")).some((t) => t.includes("Changes could not be saved")),
      );
      process.kill(app.pid, "SIGTERM");
      await waitFor("the program to end", () => !isAlive(app.pid), 15000);
    } finally {
      await app.close();
    }
  });

if (inNamespace)
  test("a settings change the full data folder cannot keep is said, tried again, and kept once there is room", async () => {
    const home = keptHome(scratch, "data-home");
    const data = home.env.XDG_DATA_HOME;
    mkdirSync(data, { recursive: true, mode: 0o700 });
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=16m,mode=0700", "frim-data-full", data]);
    const settings = { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false };
    let { app, page } = await launchWithSettings(settings, { env: home.env });
    let filler = null;
    const toastSays = async (text) => (await page.texts(".toast-card")).some((t) => t.includes(text));
    try {
      filler = fill(data);
      await page.type("textarea", "\uE009,\uE000");
      await page.waitFor("[role=dialog][aria-label=Settings]");
      await page.click("[data-settings-tab='appearance']");
      await page.waitFor(".settings-theme-card");
      await app.exec(
        `[...document.querySelectorAll(".settings-theme-card")].find((b) => b.textContent.startsWith("Light")).click()`,
      );
      await waitFor("the failure's message", () => toastSays("Changes could not be saved"), 10000);
      assert.ok(await toastSays("No space left on device"));

      // space comes back: kept by the retry alone
      rmSync(filler);
      filler = null;
      const freed = Date.now();
      await waitFor("the success message", () => toastSays("Changes saved"), 20000);
      console.log(`full disk: the setting kept ${((Date.now() - freed) / 1000).toFixed(2)} s after space came back`);
      process.kill(app.pid, "SIGTERM");
      await waitFor("the program to end", () => !isAlive(app.pid), 15000);
    } finally {
      if (filler) rmSync(filler);
      await app.close();
    }

    const again = await launchApp({ env: home.env });
    try {
      const kept = JSON.parse(await again.exec(`return localStorage.getItem("frim-desktop-settings-v1") || "{}"`));
      assert.equal(kept.theme, "light", "the change is there after a restart");
    } finally {
      await again.close();
    }
  });
