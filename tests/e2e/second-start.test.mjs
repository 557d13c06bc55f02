// The real program under Xvfb, started twice on one configuration folder: the folder's own lock
// decides, whatever runtime folder or session bus each start sees. A second start brings the
// running program's main window forward (minimised before it) and ends, so no second program
// and no second main window run on the sessions file; a prompt typed with the X keyboard then
// reaches the main window. A first program that is stopped (SIGSTOP) does not answer: the
// second start says so and ends within its bound, never running beside it. Whatever stands where
// a lock file used to be, and a configuration folder deleted under the running program (and made
// again by it), change none of that; a save into a folder made again and locked by someone else
// is refused with a message that names it.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { FRIM_BINARY, launchApp, sleep, waitFor, x11 } from "./harness.mjs";
import { activateWindow, frimWindows, launchWithSettings, storedSessions } from "./page.mjs";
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

/** A home, and a way to make runtime folders in it, each with a session bus if asked. */
async function setUp(t) {
  const home = mkdtempSync(join(tmpdir(), "frim-e2e-second-"));
  const started = [];
  t.after(() => {
    for (const bus of started) bus.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
  };
  const runtime = async (name, withBus) => {
    const dir = join(home, name);
    if (!existsSync(dir)) mkdirSync(dir, { mode: 0o700 });
    const bus = withBus ? await startSessionBus(dir) : null;
    if (bus) started.push(bus);
    return { XDG_RUNTIME_DIR: dir, DBUS_SESSION_BUS_ADDRESS: bus ? bus.address : "" };
  };
  return { home, folders, runtime };
}

/** Starts the program as from a desktop launcher (no automation); its exit code, or "still running". */
async function secondStart(display, env, waitMs) {
  const second = spawn(FRIM_BINARY, [], {
    env: { ...process.env, ...env, DISPLAY: display, FRIM_AUTOMATION: "" },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  second.stderr.on("data", (d) => (stderr += d));
  const began = Date.now();
  const code = await Promise.race([
    new Promise((r) => second.on("exit", (c) => r(c))),
    sleep(waitMs).then(() => "still running"),
  ]);
  if (code === "still running") second.kill("SIGKILL");
  return { code, stderr, seconds: (Date.now() - began) / 1000 };
}

const activeWindow = (display) => {
  const m = /window id # (0x[0-9a-f]+)/i.exec(x11(display, "xprop", ["-root", "_NET_ACTIVE_WINDOW"]));
  return m ? Number(m[1]) : 0;
};

describe("a second start on the same configuration folder", { skip }, () => {
  let provider;
  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  });
  after(async () => {
    await provider?.close();
  });

  const cases = [
    { name: "without a session bus", first: { runtime: "run", bus: false }, second: { runtime: "run", bus: false } },
    { name: "on a session bus", first: { runtime: "run", bus: true }, second: { runtime: "run", bus: true } },
    {
      name: "with a session bus the first start did not have",
      first: { runtime: "run", bus: false },
      second: { runtime: "other", bus: true },
    },
    {
      name: "with another runtime folder",
      first: { runtime: "run", bus: false },
      second: { runtime: "other", bus: false },
    },
  ];
  for (const { name, first, second } of cases) {
    it(`brings the running program's main window forward and ends (${name})`, async (t) => {
      const { folders, runtime } = await setUp(t);
      const firstEnv = { ...folders, ...(await runtime(first.runtime, first.bus)) };
      const secondEnv = { ...folders, ...(await runtime(second.runtime, second.bus)) };
      let app;
      try {
        ({ app } = await launchWithSettings(
          { agentProvider: "ollama", localModelEndpoint: provider.baseUrl, soundEffects: false },
          { env: firstEnv },
        ));
        const box =
          await app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
          return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);
        const [main] = frimWindows(app.display);
        x11(app.display, "xdotool", ["windowminimize", main]);
        await waitFor("the main window minimised", () => frimWindows(app.display).length === 0);

        const { code, stderr } = await secondStart(app.display, secondEnv, 15000);
        assert.equal(code, 0, `the second start ends at once, handing over: ${stderr}`);
        await waitFor("the main window forward", () => activeWindow(app.display) === Number(main), 10000);
        await sleep(500);
        assert.deepEqual(frimWindows(app.display), [main], "the main window and no other");
        assert.ok(
          !existsSync(join(folders.XDG_CONFIG_HOME, "dev.frim.desktop/frim-instance.lock")),
          "the folder itself is locked, no file in it",
        );

        // what is typed now reaches the main window's prompt box
        const prompt = `Typed after a second start ${name}`;
        const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
        await activateWindow(app.display, main);
        xdo("mousemove", "--window", main, box.x, box.y);
        xdo("click", 1);
        await sleep(150);
        xdo("type", "--delay", 10, prompt);
        xdo("key", "Return");
        await waitFor(
          "its session saved",
          async () =>
            (await storedSessions(app)).find((s) => s.messages.some((m) => m.content === prompt))?.status ===
            "completed",
          20000,
        );
        if (SHOTS) await app.screenshot(join(SHOTS, `second-start-${name.replace(/\W+/g, "-")}.png`));
      } finally {
        await app?.close();
      }
    });
  }

  it("ends with a message within its bound while the first program is stopped, never beside it", async (t) => {
    const { folders, runtime } = await setUp(t);
    for (const withBus of [false, true]) {
      const env = { ...folders, ...(await runtime(withBus ? "bus" : "run", withBus)) };
      const app = await launchApp({ env });
      try {
        const windows = frimWindows(app.display);
        process.kill(app.pid, "SIGSTOP");
        let result;
        try {
          result = await secondStart(app.display, env, 30000);
        } finally {
          process.kill(app.pid, "SIGCONT");
        }
        const { code, stderr, seconds } = result;
        assert.notEqual(code, "still running", `the second start ends (${withBus ? "bus" : "no bus"})`);
        assert.notEqual(code, 0);
        assert.match(stderr, /another Frim holds this configuration folder but does not answer/);
        t.diagnostic(`${withBus ? "on a bus" : "without a bus"}: the second start ended after ${seconds} s`);
        assert.ok(seconds < 15, `ended after ${seconds} s`);
        assert.deepEqual(frimWindows(app.display), windows, "no window of a second program");
      } finally {
        await app.close();
      }
    }
  });

  const oldLockPath = (folders) => join(folders.XDG_CONFIG_HOME, "dev.frim.desktop", "frim-instance.lock");
  const oddLocks = [
    { name: "a folder", make: (path) => mkdirSync(path) },
    {
      name: "a link to a file elsewhere",
      make: (path, home) => {
        writeFileSync(join(home, "elsewhere"), "");
        symlinkSync(join(home, "elsewhere"), path);
      },
    },
    { name: "a dangling link", make: (path, home) => symlinkSync(join(home, "nowhere"), path) },
    {
      name: "another user's file that nobody may open",
      make: (path) => {
        writeFileSync(path, "");
        chmodSync(path, 0);
        if (process.getuid?.() === 0) chownSync(path, 65534, 65534);
      },
    },
  ];
  for (const { name, make } of oddLocks) {
    it(`hands over with ${name} where the lock file used to be`, async (t) => {
      const { home, folders, runtime } = await setUp(t);
      const env = { ...folders, ...(await runtime("run", false)) };
      mkdirSync(join(folders.XDG_CONFIG_HOME, "dev.frim.desktop"), { recursive: true, mode: 0o700 });
      make(oldLockPath(folders), home);
      const app = await launchApp({ env });
      try {
        const windows = frimWindows(app.display);
        const { code, stderr } = await secondStart(app.display, env, 15000);
        assert.equal(code, 0, `the second start hands over: ${stderr}`);
        await sleep(500);
        assert.deepEqual(frimWindows(app.display), windows, "no window of a second program");
      } finally {
        await app.close();
      }
    });
  }

  it("hands over after the configuration folder was deleted, before and after the program makes it again", async (t) => {
    const { folders, runtime } = await setUp(t);
    const env = { ...folders, ...(await runtime("run", false)) };
    const dir = join(folders.XDG_CONFIG_HOME, "dev.frim.desktop");
    const app = await launchApp({ env });
    let holder = null;
    try {
      const windows = frimWindows(app.display);
      const handsOver = async (when) => {
        const { code, stderr } = await secondStart(app.display, env, 15000);
        assert.equal(code, 0, `the second start hands over ${when}: ${stderr}`);
        await sleep(500);
        assert.deepEqual(frimWindows(app.display), windows, `no window of a second program ${when}`);
      };
      rmSync(dir, { recursive: true, force: true });
      await handsOver("while the folder is gone");
      // the running program makes the folder again with its next save, and holds it
      rmSync(dir, { recursive: true, force: true });
      const saved = await app.invoke("save_persisted_sessions", { data: "[]" });
      assert.ok(saved.ok, `the running program saves: ${saved.error}`);
      assert.ok(existsSync(join(dir, "frim-sessions.json")));
      await handsOver("once the program made the folder again");

      // made again and locked by another: the running program does not write into it
      rmSync(dir, { recursive: true, force: true });
      mkdirSync(dir, { mode: 0o700 });
      holder = spawn("flock", ["--nonblock", dir, "sleep", "60"], { stdio: "ignore" });
      await sleep(500);
      const refused = await app.invoke("save_persisted_sessions", { data: "[]" });
      assert.equal(refused.ok, false, "the save is refused");
      assert.ok(refused.error.includes(`The folder ${dir} is held by another`), refused.error);
      assert.ok(!existsSync(join(dir, "frim-sessions.json")), "nothing written into it");
    } finally {
      holder?.kill("SIGKILL");
      await app.close();
    }
  });
});
