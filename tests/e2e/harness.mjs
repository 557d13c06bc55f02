// Drives the real program in a real window: a private Xvfb display (with a window
// manager, so maximise and fullscreen mean something), WebKitGTK's own WebDriver
// starting build/frim with automation switched on, and script run inside the page.
//
//   const app = await launchApp();           // display + driver + program
//   await app.exec("return document.title"); // synchronous script in the page
//   await app.execAsync("const done = arguments[arguments.length-1]; ...");
//   await app.invoke("get_system_info", {}); // {ok, value} | {ok:false, error}
//   await app.screenshot("/tmp/x.png");
//   await app.close();                       // ends session, program, driver, display
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const FRIM_BINARY = process.env.FRIM_BINARY || join(ROOT, "build/frim");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const DRIVER_DEADLINE_MS = 120000;

// Every process a test starts here: a test that failed half-way, before its clean-up could know
// what to end, must not leave a display or a driver running, which would also keep the test
// file's process (and so the whole run) from ever ending. They do not hold this process open,
// and whatever is still running when it ends is ended with it.
const started = new Set();
/** @param {import("node:child_process").ChildProcess} child */
function owned(child) {
  started.add(child);
  child.on("exit", () => started.delete(child));
  child.unref();
  return child;
}
/** @param {number} pid */
function endProcess(pid) {
  try {
    process.kill(pid, "SIGKILL");
  } catch {}
}
const programs = new Set();
process.on("exit", () => {
  for (const child of started) if (child.pid) endProcess(child.pid);
  for (const pid of programs) endProcess(pid);
});

export async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {import("node:net").AddressInfo} */ (srv.address());
      srv.close(() => res(port));
    });
    srv.on("error", rej);
  });
}

/**
 * Starts a test's own HTTP server on 127.0.0.1 at a free port; `close` also ends the
 * connections a page keeps open, which would otherwise hold the close up.
 * @template T
 * @param {import("node:http").Server} server
 * @param {T} log what the server records, handed back beside the port
 */
export async function serveOnLoopback(server, log) {
  await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
  const port = /** @type {import("node:net").AddressInfo} */ (server.address()).port;
  return {
    port,
    log,
    /** @returns {Promise<void>} */
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(() => r());
      }),
  };
}

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** @param {{ windowManager?: boolean, screen?: string }} [options] `screen`: WIDTHxHEIGHTxDEPTH */
export async function startDisplay({ windowManager = true, screen = "1600x1000x24" } = {}) {
  // On a loaded machine a display or its manager now and then dies or never comes up: the
  // tests need a display, not that one, so a few more are tried before the test fails.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startDisplayOnce(windowManager, screen);
    } catch (e) {
      if (attempt === 3) throw e;
    }
  }
}

/** Keeps the last few KB a process writes to `stream`, for the error should it fail to start. */
function lastWords(stream) {
  let text = "";
  stream.on("data", (d) => (text = (text + d).slice(-4000)));
  /** @type {import("node:net").Socket} */ (stream).unref();
  return () => text;
}

/** @param {import("node:child_process").ChildProcess} child */
function exitNote(child, output) {
  const how =
    child.exitCode !== null
      ? `it ended with ${child.exitCode}`
      : child.signalCode
        ? `it ended by ${child.signalCode}`
        : "it still runs";
  return `${how}${output.trim() ? `; it said: ${output.trim().slice(-600)}` : ""}`;
}

async function startDisplayOnce(windowManager, screen) {
  // Xvfb picks a free display itself and writes its number to fd 3: a number picked here
  // could collide with another test run's display through the abstract socket, which a
  // look at /tmp cannot see (another mount namespace, a chroot).
  const xvfb = owned(
    spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    }),
  );
  const xvfbSaid = lastWords(xvfb.stderr);
  /** @type {import("node:child_process").ChildProcess | null} */
  let wm = null;
  const stop = () => {
    wm?.kill("SIGKILL");
    xvfb.kill("SIGKILL");
  };
  try {
    let written = "";
    const fd3 = /** @type {import("node:net").Socket} */ (xvfb.stdio[3]);
    fd3.on("data", (chunk) => (written += chunk));
    const display = await waitFor("Xvfb", () => {
      if (written.endsWith("\n")) return `:${written.trim()}`;
      if (xvfb.exitCode !== null || xvfb.signalCode) throw new Error("Xvfb did not start");
      return "";
    }).catch((e) => {
      throw new Error(`${e.message} (Xvfb: ${exitNote(xvfb, xvfbSaid())})`);
    });
    fd3.destroy();
    if (windowManager) {
      const manager = owned(
        spawn("openbox", ["--sm-disable"], {
          stdio: ["ignore", "ignore", "pipe"],
          env: { ...process.env, DISPLAY: display },
        }),
      );
      wm = manager;
      const managerSaid = lastWords(manager.stderr);
      // A window mapped before the manager runs is never decorated or managed by it.
      await waitFor("the window manager", () => {
        if (manager.exitCode !== null || manager.signalCode) throw new Error("the window manager did not start");
        try {
          return /window id #/.test(x11(display, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
        } catch {
          return false;
        }
      }).catch((e) => {
        throw new Error(
          `${e.message} (the manager: ${exitNote(manager, managerSaid())}; Xvfb: ${exitNote(xvfb, xvfbSaid())})`,
        );
      });
    }
    return { display, stop };
  } catch (e) {
    stop();
    throw e;
  }
}

// Ids of processes whose parent is `pid`, found through /proc.
export function childPids(pid) {
  const out = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(d));
    } catch {}
  }
  return out;
}

export function isAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\S+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

/** The live children of `pid` that run `program` (e.g. "WebKitWebProcess"). */
export function childrenRunning(pid, program) {
  return childPids(pid).filter((child) => {
    try {
      return isAlive(child) && readFileSync(`/proc/${child}/cmdline`, "utf8").includes(program);
    } catch {
      return false;
    }
  });
}

// X tools answer at once unless the display is gone; a time limit turns that into an error.
export function x11(display, cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8", timeout: 30000 });
}

export async function launchApp({ env = {}, windowManager = true, screen = undefined } = {}) {
  const disp = await startDisplay({ windowManager, screen });
  const home = mkdtempSync(join(tmpdir(), "frim-e2e-"));
  /** @type {import("node:child_process").ChildProcess | null} */
  let driver = null;
  let programPid = 0;
  // Ends the program, its driver and its display, and removes its home.
  const end = async () => {
    driver?.kill("SIGKILL");
    // The program's helpers (its web and network processes) outlive it for a moment and may
    // still write into its home: the home, and a test's own folders beside it, are removed
    // once they have gone.
    const running = programPid !== 0 && isAlive(programPid);
    const helpers = running ? childPids(programPid) : [];
    if (running) process.kill(programPid, "SIGKILL");
    programs.delete(programPid);
    await waitFor("the program's helpers to end", () => helpers.every((pid) => !isAlive(pid)), 5000).catch(() => {});
    disp.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  };
  try {
    return await startProgram();
  } catch (e) {
    await end();
    throw e;
  }

  async function startProgram() {
    const port = await freePort();
    /** @type {Record<string, string | undefined>} */
    const driverEnv = {
      ...process.env,
      DISPLAY: disp.display,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      FRIM_AUTOMATION: "1",
      // The page loads its sound a moment after start-up, which starts the media framework; one
      // plug-in registry shared by every run spares each fresh home its own slow first scan.
      GST_REGISTRY: process.env.GST_REGISTRY || join(tmpdir(), `frim-e2e-gst-registry-${process.getuid?.() ?? 0}.bin`),
      ...env,
    };
    delete driverEnv.WAYLAND_DISPLAY;
    const wdProcess = owned(
      spawn("WebKitWebDriver", [`--port=${port}`], { env: driverEnv, stdio: ["ignore", "pipe", "pipe"] }),
    );
    driver = wdProcess;
    let driverLog = "";
    for (const out of [wdProcess.stdout, wdProcess.stderr]) {
      out?.on("data", (d) => (driverLog += d));
      /** @type {import("node:net").Socket} */ (out)?.unref();
    }
    const base = `http://127.0.0.1:${port}`;
    await waitFor("WebDriver", async () => {
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    });

    // The driver waits on the program for most requests and, should the program stop answering,
    // would hold the request (and the whole suite) for good: each request has a deadline well past
    // the driver's own script and page-load limits.
    async function wd(method, path, body) {
      let res, json;
      try {
        res = await fetch(base + path, {
          method,
          headers: body ? { "Content-Type": "application/json" } : {},
          body: body ? JSON.stringify(body) : undefined,
          signal: AbortSignal.timeout(DRIVER_DEADLINE_MS),
        });
        json = await res.json();
      } catch (e) {
        if (!(e instanceof Error) || e.name !== "TimeoutError") throw e;
        throw new Error(`${method} ${path}: the driver did not answer within ${DRIVER_DEADLINE_MS / 1000} s`);
      }
      if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
      return json.value;
    }

    const created = await wd("POST", "/session", {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": { binary: FRIM_BINARY, args: [] },
        },
      },
    });
    const sid = created.sessionId;
    programPid = await waitFor("the program's process", () => childPids(wdProcess.pid ?? 0).find(isAlive) ?? null);
    programs.add(programPid);
    const s = (p) => `/session/${sid}${p}`;

    const app = {
      display: disp.display,
      home,
      pid: programPid,
      driverLog: () => driverLog,
      async exec(script, args = []) {
        return wd("POST", s("/execute/sync"), { script, args });
      },
      async execAsync(script, args = []) {
        return wd("POST", s("/execute/async"), { script, args });
      },
      // Calls a command through the page's internals object, as the front-end does.
      async invoke(cmd, args = {}) {
        return app.execAsync(
          `const [cmd, args, done] = arguments;
         window.__FRIM_INTERNALS__.invoke(cmd, args).then(
           (value) => done({ ok: true, value: value === undefined ? null : value }),
           (error) => done({ ok: false, error: String(error) }));`,
          [cmd, args],
        );
      },
      async waitForPage() {
        await waitFor("the page", async () => (await app.exec("return document.readyState")) === "complete");
      },
      // Runs `script`, which reloads the page, and waits until the new page has loaded: a mark
      // left on the old page tells the two apart.
      async reload(script = "location.reload();", args = []) {
        await app.exec(`window.__frimOldPage = true; ${script}`, args);
        await waitFor("the reloaded page", async () => {
          try {
            return await app.exec(`return window.__frimOldPage === undefined && document.readyState === "complete"`);
          } catch {
            return false; // the driver may refuse a script while the page changes
          }
        });
      },
      // The whole X screen, as a person would see it (the driver's own snapshot call
      // does not answer for this window).
      async screenshot(path) {
        execFileSync("import", ["-display", disp.display, "-window", "root", path], { timeout: 30000 });
      },
      wd,
      session: sid,
      async close() {
        try {
          await wd("DELETE", s(""));
        } catch {}
        await end();
      },
    };
    await app.waitForPage();
    return app;
  }
}

export { sleep, waitFor };
