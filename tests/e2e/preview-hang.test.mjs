// The real program under Xvfb against a loopback site of the test's own: a previewed page runs
// in the main window's web process, so one that loops for good or allocates without end would
// leave the whole window dead. The program ends such a process and loads the window again with
// a toast that names the cause, without opening the preview again; a prompt typed with the X
// keyboard then gets its answer. The web processes' memory stays below the limit throughout
// (here a lower one than the machine's, set for the test). The page is watched whether anyone
// types or not, and one held most of the time, answering only between its stalls, is hung too.
import assert from "node:assert/strict";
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
const LIMIT_MB = 1536;

/** Pages on 127.0.0.1 that, a moment after loading, loop for good or allocate without end. */
async function startRunawaySite() {
  const log = [];
  const script = {
    "/hang": "setTimeout(() => { for (;;) {} }, 300);",
    // held 4.5 s of every 5 s: it answers between its stalls, never for long
    "/duty": `setTimeout(function stall() {
        const until = Date.now() + 4500;
        while (Date.now() < until) {}
        setTimeout(stall, 500);
      }, 300);`,
    // 3.2 GB in one synchronous loop, faster than the engine looks at the process
    "/burst": `setTimeout(() => {
        window.kept = [];
        for (let i = 0; i < 400; i++) window.kept.push(new Float64Array(1 << 20).fill(i));
      }, 300);`,
    // held 2 s of every 4 s
    "/half": `setTimeout(function stall() {
        const until = Date.now() + 2000;
        while (Date.now() < until) {}
        setTimeout(stall, 2000);
      }, 300);`,
    // about 160 MiB a second, every page of it written
    "/grow": `const kept = []; setInterval(() => {
        for (let i = 0; i < 2; i++) kept.push(new Float64Array(1 << 20).fill(Math.random()));
      }, 100);`,
  };
  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    log.push({ path, at: Date.now(), engine: /AppleWebKit/.test(req.headers["user-agent"] ?? "") });
    res
      .writeHead(200, { "Content-Type": "text/html" })
      .end(`<!doctype html><title>runaway</title><p>page ${path}</p><script>${script[path] ?? ""}</script>`);
  });
  return serveOnLoopback(server, log);
}

/** The program's web processes and what they hold (resident, MiB). */
function webProcessMemory(pid) {
  let total = 0;
  for (const child of childrenRunning(pid, "WebKitWebProcess")) {
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${child}/status`, "utf8"));
      if (rss) total += Number(rss[1]) / 1024;
    } catch {}
  }
  return total;
}

const cases = [
  {
    name: "a page that loops for good",
    path: "/hang",
    reason: "unresponsive",
    typing: true,
  },
  {
    name: "a page that allocates without end",
    path: "/grow",
    reason: "memory-limit",
    typing: true,
  },
  {
    name: "a page that allocates gigabytes in one loop",
    path: "/burst",
    reason: "memory-limit",
    typing: false,
  },
  {
    // the engine looks at a page only when it has input for it
    name: "a page that loops for good while nobody types",
    path: "/hang",
    reason: "unresponsive",
    typing: false,
  },
  {
    // between its stalls the page answers, so no one stall is ever long enough for the engine
    name: "a page held 4.5 s of every 5 s",
    path: "/duty",
    reason: "unresponsive",
    typing: true,
  },
  {
    name: "a page held 2 s of every 4 s",
    path: "/half",
    reason: "unresponsive",
    typing: true,
  },
];

describe("a runaway preview page cannot leave the window dead", { skip }, () => {
  let provider;
  let site;
  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    site = await startRunawaySite();
  });
  after(async () => {
    await site?.close();
    await provider?.close();
  });

  for (const { name, path, reason, typing } of cases) {
    it(`ends ${name}, loads the window again with a toast, and a typed prompt is answered`, async (t) => {
      const home = freshHome();
      const work = join(home, "work");
      mkdirSync(work);
      const app = await startProgram(homeEnv(home, { FRIM_WEB_MEMORY_LIMIT_MB: String(LIMIT_MB) }), provider.baseUrl);
      t.after(async () => {
        await app.close();
        rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      });
      const d = driver(app);
      await d.waitFor("h1.new-session-heading");
      const newSessionBox =
        await app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
        return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);
      await startSessionIn(d, work, "Hello");
      const window = x11(app.display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"]).trim().split("\n")[0];
      const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
      const listings = () => provider.requests.filter((r) => r.path.endsWith("/models")).length;
      const sessionsFile = join(home, ".config/dev.frim.desktop/frim-sessions.json");
      const answered = (prompt) => {
        try {
          return JSON.parse(readFileSync(sessionsFile, "utf8")).some((s) =>
            s.messages.some((m) => m.role === "assistant" && m.content === `Echo: ${prompt}`),
          );
        } catch {
          return false;
        }
      };
      const baseline = webProcessMemory(app.pid);

      await d.mode("Browser");
      const before = listings();
      // the site serves every case: this case's visit is the one after this moment
      const since = Date.now();
      await d.type("input[aria-label='Address']", `${SELECT_ALL}127.0.0.1:${site.port}${path}\uE007`);
      const served = await waitFor(
        "the page",
        () => site.log.find((e) => e.path === path && e.engine && e.at >= since),
        20000,
      );
      const began = served.at + 300;

      // Someone at the window (or not): keys typed while the page runs away.
      await activateWindow(app.display, window);
      let peak = 0;
      await waitFor(
        "the page loaded again",
        () => {
          peak = Math.max(peak, webProcessMemory(app.pid));
          // past the limit nothing more is to be learnt, and the machine is shared
          if (peak > LIMIT_MB + 512) throw new Error(`the web processes hold ${Math.round(peak)} MiB`);
          if (typing) xdo("type", "--delay", 0, "x");
          return listings() > before;
        },
        typing ? 60000 : 40000,
      );
      const reloadedAt = Date.now();
      const reloaded = (reloadedAt - began) / 1000;
      await sleep(1000);
      if (SHOTS) await app.screenshot(join(SHOTS, `preview-runaway${path.replace("/", "-")}.png`));
      // The driver's session ends with the web process; the program says why it loaded the page
      // again, and the page turns that reason into its toast (seen in the screenshots).
      assert.match(app.driverLog(), new RegExp(`the web process of window \`main\` ended \\(${reason}\\)`));
      assert.ok(peak < LIMIT_MB, `the web processes held ${Math.round(peak)} MiB at most (limit ${LIMIT_MB})`);

      // A prompt typed as a person does, into the window loaded again.
      const prompt = `Back after ${name}`;
      await activateWindow(app.display, window);
      xdo("mousemove", "--window", window, newSessionBox.x, newSessionBox.y);
      xdo("click", 1);
      await sleep(150);
      xdo("key", "ctrl+a", "BackSpace");
      xdo("type", "--delay", 15, prompt);
      xdo("key", "Return");
      await waitFor(`the answer to ${prompt}`, () => answered(prompt), 20000);
      const working = (Date.now() - began) / 1000;
      t.diagnostic(
        `${name}: loaded again ${reloaded.toFixed(1)} s after the page ran away, a typed prompt answered after ` +
          `${working.toFixed(1)} s; web processes at most ${Math.round(peak)} MiB (from ${Math.round(baseline)} MiB)`,
      );
      assert.deepEqual(
        site.log.filter((e) => e.engine && e.at >= reloadedAt),
        [],
        "the preview was not opened again",
      );
      assert.ok(isAlive(app.pid), "the program runs");
    });
  }
});
