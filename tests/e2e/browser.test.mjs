// The browser preview in the real program under Xvfb, against loopback sites of the test's own:
// the ports pop-over finds the site, the frame shows it, a frame-forbidding site gets the notice
// and its buttons (a stub xdg-open records the address; the native window has no bridge), a
// hostile page tries every route to a command, late probes never decide the notice, and Design
// Mode turns a click into the agent's prompt without Escape stopping the running turn.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { startSites } from "./browser-support.mjs";
import { waitFor, x11 } from "./harness.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const skip = missingTools();
// Ctrl+A, with Ctrl pressed again to let it go (the driver drops what follows a NULL key): the
// typed text then replaces the box's text as a person's does, and the page sees every change.
const SELECT_ALL = "\uE009a\uE009";

/** A stub xdg-open that writes its arguments to a log. */
function makeStubs(dir) {
  const bin = join(dir, "stub-bin");
  mkdirSync(bin, { recursive: true });
  const log = join(dir, "launch.log");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf 'xdg-open\\t%s\\n' "$*" >> '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, log };
}

describe("the browser preview in the real program", { skip }, () => {
  let provider;
  let home;
  let work;
  let mark;
  let sites;
  let stubs;
  let app;
  let d;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    work = join(home, "work");
    mkdirSync(work);
    mark = join(work, "MARK");
    sites = await startSites({ markPath: mark, cwd: work });
    stubs = makeStubs(home);
    app = await startProgram(homeEnv(home, { PATH: `${stubs.bin}:${process.env.PATH}` }), provider.baseUrl);
    d = driver(app);
    await startSessionIn(d, work, "Hello");
    await d.mode("Browser");
    await d.waitFor("[data-testid=gateway-page]");
  });

  after(async () => {
    await app?.close();
    await sites?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const addressBox = "input[aria-label='Address']";
  async function go(text) {
    await d.type(addressBox, SELECT_ALL + text + "\uE007");
  }
  const frameSrc = () => app.exec("return document.querySelector('.bp-viewport iframe')?.getAttribute('src') ?? null");
  const loading = () =>
    app.exec("return document.querySelector(\"button[title='Reload'] svg\")?.classList.contains('spin-icon') ?? false");
  const notice = () => app.exec("return document.querySelector('.bp-viewport [role=alert]')?.textContent ?? null");
  const appIntact = async () => {
    const state = await app.exec(
      "return { href: location.href, shell: !!document.querySelector('.frim-app-shell'), pane: !!document.querySelector('.bp-root') }",
    );
    assert.ok(state.href.startsWith("frimapp://localhost/"), state.href);
    assert.ok(state.shell && state.pane, JSON.stringify(state));
  };

  it("finds the site in the ports pop-over and shows it in the frame", async () => {
    await d.click("button[title='Detected localhost dev servers']");
    const pop = "//*[@aria-label='Localhost Ports']";
    await d.clickButton(`localhost:${sites.port}`, pop);
    await d.waitGone("[aria-label='Localhost Ports']");
    await waitFor("the frame", async () => (await frameSrc()) === `http://localhost:${sites.port}`);
    assert.equal(await d.text(".bp-chip.active .bp-chip-title"), `localhost:${sites.port}`);
    assert.equal(
      await app.exec("return document.querySelector('.bp-viewport iframe').title"),
      `localhost:${sites.port}`,
    );
    // the page itself ran inside the frame
    await go(`localhost:${sites.port}/live?step=framed`);
    await waitFor("the live page in the frame", () => sites.log.some((e) => e.path === "/seen?in=frame&step=framed"));
    await waitFor("the probe", async () => !(await loading()));
    assert.equal(await notice(), null);
  });

  it("shows the notice for a site that forbids frames, with the default browser and a native window", async () => {
    await go(`localhost:${sites.denyPort}`);
    await d.waitText(".bp-viewport [role=alert]", "Site blocks inline iframe embedding");
    assert.ok((await notice()).includes(`http://localhost:${sites.denyPort}`));
    assert.equal(await frameSrc(), null);

    await d.clickButton("Open in Default Browser");
    await waitFor(
      "xdg-open",
      () =>
        existsSync(stubs.log) &&
        readFileSync(stubs.log, "utf8").includes(`xdg-open\thttp://localhost:${sites.denyPort}\n`),
    );

    const before = sites.reports.length;
    await d.clickButton("Open in Native WebView2");
    await d.waitText(".toast-card", "Opened native WebView2 tab");
    const windowTitle = `localhost:${sites.denyPort}`;
    await waitFor("the native window", () => {
      try {
        return x11(app.display, "xdotool", ["search", "--name", `^${windowTitle}$`]).trim() !== "";
      } catch {
        return false;
      }
    });
    // the page in the native window tried the bridge and got nothing
    await waitFor("the native window's report", () => sites.reports.slice(before).some((r) => r.role === "native"));
    const report = sites.reports.find((r) => r.role === "native");
    assert.match(report.ownInternals, /^refused/);
    assert.match(report.bridgeWithoutToken, /^refused|status 403/);
    assert.match(report.bridgeWithGuessedToken, /^refused|status 403/);
    assert.equal(existsSync(mark), false);
    await appIntact();
  });

  it("gives a hostile page in the frame no route to a command", async () => {
    await go(`127.0.0.1:${sites.port}/hostile?role=frame`);
    await waitFor("the hostile page's report", () => sites.reports.some((r) => r.role === "frame"), 30000);
    const report = sites.reports.find((r) => r.role === "frame");
    for (const route of ["ownInternals", "parentInternals", "topInternals", "openerInternals"])
      assert.match(report[route], /^refused/, route);
    assert.match(report.bridgeWithoutToken, /^refused|status 403/);
    assert.match(report.bridgeWithGuessedToken, /^refused|status 403/);
    assert.equal(report.popup, "no window");
    assert.equal(report.popupOfApp, "no window");
    // the frame stays where it is, never becoming the app's own page; so does the app window
    await waitFor("the frame's refused move to the app's page", () => sites.log.some((e) => e.path === "/still-here"));
    const origins = await app.exec(`const f = document.querySelector(".bp-viewport iframe").contentWindow;
      const read = (w) => { try { return w.location.href; } catch (e) { return "cross-origin"; } };
      return [read(f), read(f.frames[0]), read(f.frames[1])];`);
    assert.deepEqual(origins, ["cross-origin", "cross-origin", "cross-origin"]);
    await waitFor("the frame to settle", async () => !(await loading()));
    assert.equal(await frameSrc(), `http://127.0.0.1:${sites.port}/hostile?role=frame`);
    await appIntact();
    assert.ok(!sites.log.some((e) => e.path.startsWith("/landed")), "the top window was navigated");
    assert.ok(!sites.reports.some((r) => r.role === "popup"), "a pop-up opened");
    // a command that does run still answers, so the routes above really found nothing
    const probe = await app.invoke("run_shell_command", { cwd: work, command: "true", timeoutMs: null });
    assert.equal(probe.ok, true);
    assert.equal(existsSync(mark), false);
  });

  it("lets only the current address decide the notice when probes answer out of order", async () => {
    // A slow probe that finds nothing, then a fast frame-forbidding one
    await go(`localhost:${sites.port}/live?slow=1500&case=1`);
    await go(`localhost:${sites.port}/live?deny=1&case=1`);
    await d.waitText(".bp-viewport [role=alert]", `/live?deny=1&case=1`);
    await waitFor("the slow answer", () =>
      sites.log.some((e) => e.method === "HEAD" && e.path.includes("slow=1500&case=1") && e.done),
    );
    // the same address again: its probe is asked after the slow one has answered
    await go(`localhost:${sites.port}/live?deny=1&case=1`);
    await waitFor("the new probe", async () => !(await loading()));
    assert.ok((await notice())?.includes("/live?deny=1&case=1"));

    // a slow frame-forbidding probe, then a fast one that finds nothing
    await go(`localhost:${sites.port}/live?slow=1500&deny=1&case=2`);
    await go(`localhost:${sites.port}/live?case=2`);
    await waitFor("the fast probe", async () => !(await loading()));
    await waitFor("the slow answer", () =>
      sites.log.some((e) => e.method === "HEAD" && e.path.includes("deny=1&case=2") && e.done),
    );
    await go(`localhost:${sites.port}/live?case=2`);
    await waitFor("the new probe", async () => !(await loading()));
    assert.equal(await notice(), null);
    assert.equal(await frameSrc(), `http://localhost:${sites.port}/live?case=2`);
  });

  it("turns a click on the live page into the agent's prompt, and Escape in the box keeps the turn running", async () => {
    await go(`localhost:${sites.port}/live?case=design`);
    await waitFor("the probe", async () => !(await loading()));
    // a long turn, running while the pin is placed
    provider.enqueue({ text: "working ".repeat(200), delayMs: 150, chunkSize: 8 });
    await d.type("textarea.composer-textarea", "Take your time\uE007");
    await d.waitFor("button[aria-label='Stop Agent']");

    await d.clickButton("Design");
    await d.waitFor("[data-testid=design-overlay]");
    await d.click("[data-testid=design-overlay]");
    await d.waitFor(".bp-pin-panel input");
    const title = await d.text(".bp-pin-title");
    const m = /^Design Mode Target: (localhost:(\d+) \((\d+)%, (\d+)%\))$/.exec(title ?? "");
    assert.ok(m, title);
    assert.equal(Number(m[2]), sites.port);
    assert.ok(Math.abs(Number(m[3]) - 50) <= 1 && Math.abs(Number(m[4]) - 50) <= 1, title);
    const label = m[1];
    assert.equal(
      await app.exec("return document.activeElement === document.querySelector('.bp-pin-panel input')"),
      true,
    );
    await d.type(".bp-pin-panel input", "Make the header green");
    await d.type(".bp-pin-panel input", "\uE00C"); // Escape
    await d.waitGone(".bp-pin-panel");
    // the turn runs on
    assert.equal(await app.exec("return document.querySelector(\"button[aria-label='Stop Agent']\") !== null"), true);
    const asked = provider.requests.length;

    await d.click("[data-testid=design-overlay]");
    await d.waitFor(".bp-pin-panel input");
    assert.equal(await app.exec("return document.querySelector('.bp-pin-panel input').value"), "Make the header green");
    await d.type(".bp-pin-panel input", "\uE007");
    await d.waitGone(".bp-pin-panel");
    const prompt = `Design Mode [${label}]: Make the header green`;
    await waitFor("the design prompt at the provider", () =>
      provider.requests
        .slice(asked)
        .some((r) => JSON.stringify(r.body.messages ?? []).includes(JSON.stringify(prompt).slice(1, -1))),
    );
    await d.waitFor("button[title='Copy response']");
    await d.clickButton("Design");
    await d.click("button[title='Detected localhost dev servers']");
    await d.clickButton("Auth Gateway (Built-in)", "//*[@aria-label='Localhost Ports']");
    await d.waitText(".bp-gateway-feedback", `Pinned Design Feedback (1)`);
    assert.ok((await d.text(".bp-gateway-feedback")).includes(label));
  });
});
