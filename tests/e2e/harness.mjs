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

async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export async function startDisplay({ windowManager = true } = {}) {
  // Xvfb picks a free display itself and writes its number to fd 3: a number picked here
  // could collide with another test run's display through the abstract socket, which a
  // look at /tmp cannot see (another mount namespace, a chroot).
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  let written = "";
  const fd3 = /** @type {import("node:stream").Readable} */ (xvfb.stdio[3]);
  fd3.on("data", (chunk) => (written += chunk));
  const display = await waitFor("Xvfb", () => (written.endsWith("\n") ? `:${written.trim()}` : ""));
  let wm = null;
  if (windowManager) {
    wm = spawn("openbox", ["--sm-disable"], { stdio: "ignore", env: { ...process.env, DISPLAY: display } });
    // A window mapped before the manager runs is never decorated or managed by it.
    await waitFor("the window manager", () => {
      try {
        return /window id #/.test(x11(display, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
      } catch {
        return false;
      }
    });
  }
  return {
    display,
    stop() {
      wm?.kill("SIGKILL");
      xvfb.kill("SIGKILL");
    },
  };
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

export function x11(display, cmd, args) {
  return execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" });
}

export async function launchApp({ env = {}, windowManager = true } = {}) {
  const disp = await startDisplay({ windowManager });
  const home = mkdtempSync(join(tmpdir(), "frim-e2e-"));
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
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env: driverEnv, stdio: ["ignore", "pipe", "pipe"] });
  let driverLog = "";
  driver.stdout.on("data", (d) => (driverLog += d));
  driver.stderr.on("data", (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;
  await waitFor("WebDriver", async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  });

  async function wd(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: body ? { "Content-Type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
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
  const programPid = await waitFor("the program's process", () => childPids(driver.pid).find(isAlive) ?? null);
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
      execFileSync("import", ["-display", disp.display, "-window", "root", path]);
    },
    wd,
    session: sid,
    async close() {
      try {
        await wd("DELETE", s(""));
      } catch {}
      driver.kill("SIGKILL");
      // The program's helpers (its web and network processes) outlive it for a moment and may
      // still write into its home: the home, and a test's own folders beside it, are removed
      // once they have gone.
      const helpers = isAlive(programPid) ? childPids(programPid) : [];
      if (isAlive(programPid)) process.kill(programPid, "SIGKILL");
      await waitFor("the program's helpers to end", () => helpers.every((pid) => !isAlive(pid)), 5000).catch(() => {});
      disp.stop();
      rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    },
  };
  await app.waitForPage();
  return app;
}

export { sleep, waitFor };
