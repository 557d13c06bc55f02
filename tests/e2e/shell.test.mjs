// The real program under Xvfb: its window, the bridge, its refusals, and its windows' lives.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchApp, x11, sleep, waitFor, isAlive } from "./harness.mjs";
import { startProbeServer } from "./loopback-server.mjs";
import { activateWindow, frimWindows as windowsOn } from "./page.mjs";

let app;
let probe;
before(async () => {
  app = await launchApp();
  probe = await startProbeServer();
});
after(async () => {
  await app?.close();
  await probe?.close();
});

const frimWindows = () => windowsOn(app.display);

test("window main opens at 1200 x 800, undecorated, dark, with the page loaded", async () => {
  const [id] = frimWindows();
  assert.ok(id, "a visible window titled Frim");
  const geometry = x11(app.display, "xdotool", ["getwindowgeometry", id]);
  assert.match(geometry, /Geometry: 1200x800/);
  const hints = x11(app.display, "xprop", ["-id", id, "_MOTIF_WM_HINTS", "_GTK_THEME_VARIANT"]);
  // Motif hints: flags 2 (decorations given), decorations 0.
  assert.match(hints, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
  assert.match(hints, /_GTK_THEME_VARIANT\(UTF8_STRING\) = "dark"/);
  assert.equal(await app.exec("return location.origin + location.pathname"), "frimapp://localhost/index.html");
  assert.equal(await app.exec("return typeof window.__FRIM_INTERNALS__.invoke"), "function");
  await app.screenshot(join(app.home, "main.png"));
});

test("the page calls main and pool commands through the bridge", async () => {
  const state = await app.invoke("get_window_state");
  assert.equal(state.ok, true);
  assert.deepEqual(Object.keys(state.value).sort(), ["isFocused", "isFullscreen", "isMaximized"]);
  assert.equal(state.value.isMaximized, false);

  const folder = mkdtempSync(join(tmpdir(), "frim-e2e-list-"));
  const listing = await app.invoke("list_directory", { path: folder });
  assert.equal(listing.ok, true, JSON.stringify(listing));
  assert.deepEqual(listing.value, []);
});

test("unknown commands and bad arguments are refused with texts naming them", async () => {
  const unknown = await app.invoke("no_such_command", {});
  assert.deepEqual(unknown, { ok: false, error: "command no_such_command not found" });
  const bad = await app.invoke("set_window_theme", { theme: 3 });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /`theme`/);
  assert.match(bad.error, /`set_window_theme`/);
  const pool = await app.invoke("grep_workspace", { cwd: "/tmp", pattern: "x", maxResults: 2.5 });
  assert.equal(pool.ok, false);
  assert.match(pool.error, /`maxResults`/);
  const raw = await app.execAsync(
    `const done = arguments[0];
     window.__FRIM_INTERNALS__.invoke("list_directory", new Uint8Array([1, 2, 3])).then(done, (e) => done("rejected: " + e));`,
  );
  assert.match(raw, /^rejected: .*`path`.*`list_directory`/);
});

test("a streamed request's events reach the page, in order, before its reply", async () => {
  const got = await app.execAsync(
    `const [url, done] = arguments;
     const I = window.__FRIM_INTERNALS__;
     const seen = [];
     const id = I.listen("frim-llm-stream", (e) => { if (e.payload.key === "e2e") seen.push(e.payload); });
     I.invoke("llm_http_stream_post", { url, headers: [], body: "{}", streamKey: "e2e" }).then(
       (reply) => { I.unlisten(id); done({ reply, seen }); },
       (error) => done({ error: String(error), seen }));`,
    [probe.streamUrl()],
  );
  assert.equal(got.error, undefined);
  assert.equal(got.reply, null);
  const kinds = got.seen.map((e) => e.kind);
  assert.deepEqual(kinds.filter((k) => k === "line").length >= 2, true, JSON.stringify(got.seen));
  assert.deepEqual(
    got.seen
      .filter((e) => e.kind === "line")
      .slice(0, 2)
      .map((e) => e.line),
    ["data: one", "data: two"],
  );
  assert.equal(got.seen.find((e) => e.kind === "status")?.code, "200");
  assert.equal(kinds.at(-1), "end");
  assert.equal(got.seen.at(-1).exitCode, 0);
});

test("toggle maximise answers true then false, and the window follows", async () => {
  assert.deepEqual(await app.invoke("window_toggle_maximize"), { ok: true, value: true });
  await waitFor("maximised", async () => (await app.invoke("get_window_state")).value.isMaximized === true);
  assert.deepEqual(await app.invoke("window_toggle_maximize"), { ok: true, value: false });
  await waitFor("restored", async () => (await app.invoke("get_window_state")).value.isMaximized === false);
  // The internals object's own window operations reach the same window.
  assert.equal(await app.execAsync("window.__FRIM_INTERNALS__.window.isMaximized().then(arguments[0])"), false);
});

test("pages of other origins get no bridge: an iframe and a top-level navigation", async () => {
  const before = frimWindows().length;
  await app.exec(`const f = document.createElement("iframe"); f.src = arguments[0]; document.body.appendChild(f);`, [
    probe.url("iframe"),
  ]);
  const report = await waitFor("the iframe's report", () => probe.reports.find((r) => r.where === "iframe"));
  assert.equal(report.internals, "undefined");
  assert.match(report.parentInternals, /^blocked/);
  assert.doesNotMatch(report.fetch, /"ok":true/);
  await sleep(500);
  assert.equal(frimWindows().length, before, "the iframe could not open a window");

  await app.exec(`location.href = arguments[0];`, [probe.url("top")]);
  await sleep(1500);
  // A file dropped on the page would load it the same way.
  await app.exec(`location.href = "file:///etc/hostname";`);
  await sleep(500);
  assert.equal(
    probe.reports.find((r) => r.where === "top"),
    undefined,
    "the probe never loaded as the top page",
  );
  assert.equal(await app.exec("return location.origin"), "frimapp://localhost");
});

test("window_open_new opens a decorated frim-… window; closing main leaves it, closing it ends the process", async () => {
  const opened = await app.invoke("window_open_new");
  assert.deepEqual(opened, { ok: true, value: null });
  const ids = await waitFor("two windows", () => (frimWindows().length === 2 ? frimWindows() : null));
  const hints = ids.map((id) => x11(app.display, "xprop", ["-id", id, "_MOTIF_WM_HINTS"]));
  assert.equal(hints.filter((h) => /0x2, 0x0, 0x0/.test(h)).length, 1, "only main is undecorated");
  const other = ids[hints.findIndex((h) => !/0x2, 0x0, 0x0/.test(h))];

  // A reply still on its way when its window closes is dropped without harm.
  await app.exec(
    `window.__FRIM_INTERNALS__.invoke("run_shell_command", { cwd: "/", command: "sleep 1; echo late", timeoutMs: 5000 });`,
  );
  // window_close from main closes main only.
  await app.invoke("window_close").catch(() => {});
  await waitFor("main closed", () => frimWindows().length === 1);
  await sleep(1500);
  assert.ok(isAlive(app.pid), "the program still runs with one window open");

  await activateWindow(app.display, other);
  // the key again every few seconds while the window stays: on a loaded machine one press now
  // and then reaches the manager before it has the window as its active one
  let pressed = 0;
  await waitFor(
    "the second window to close",
    () => {
      if (frimWindows().length === 0) return true;
      if (Date.now() - pressed > 4000) {
        x11(app.display, "xdotool", ["key", "alt+F4"]);
        pressed = Date.now();
      }
      return false;
    },
    20000,
  );
  await waitFor("the program to end", () => !isAlive(app.pid), 10000);
});
