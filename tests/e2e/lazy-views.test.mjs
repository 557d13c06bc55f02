// The views fetched after the first frame, opened for the first time in the real program: every
// frame painted meanwhile shows either the view before or the view opened, never an empty place
// in between (a session's pane, the workbench, each of its modes, the computers view). Each
// frame's state is read in the page at its animation frame; screenshots of each view go to
// FRIM_SHOTS_DIR when it is set.
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const skip = missingTools();
const SHOTS = process.env.FRIM_SHOTS_DIR || "";

// What each painted frame shows: the main view, and the workbench's state when it is open.
const recorder = `
  window.__frames = [];
  const kind = () =>
    document.querySelector(".computers-page") ? "computers" :
    document.querySelector("h1.new-session-heading") ? "new" :
    document.querySelector(".agent-pane") ? "session" : "empty";
  const workbench = () => {
    const pane = document.querySelector(".preview-pane");
    if (!pane) return "closed";
    const body = pane.querySelector(".wb-body");
    if (!body) return "empty pane";
    return body.childElementCount ? pane.querySelector(".wb-pane").dataset.mode : "empty body";
  };
  const tick = () => {
    const frame = kind() + " " + workbench();
    if (window.__frames.at(-1) !== frame) window.__frames.push(frame);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;

describe("views opened the first time", { skip }, () => {
  let provider;
  let app;
  let d;
  let home;
  let folder;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    folder = join(home, "project");
    mkdirSync(folder);
    app = await startProgram(homeEnv(home), provider.baseUrl);
    d = driver(app);
    await d.waitFor("h1.new-session-heading");
    await app.exec(recorder);
  });
  after(async () => {
    await app?.close();
    await provider?.close();
    // the program's helpers may still be writing its storage for a moment after it ends
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  const frames = async () => app.exec("const f = window.__frames; window.__frames = [f.at(-1)]; return f");
  const shot = async (name) => SHOTS && app.screenshot(join(SHOTS, `e2e-lazy-${name}.png`));

  it("goes from the new-session view to a session with its workbench in one step", async () => {
    await startSessionIn(d, folder, "Say hello");
    await shot("session");
    const seen = await frames();
    assert.equal(seen[0], "new closed");
    assert.ok(seen.at(-1).startsWith("session "), seen.join(" | "));
    assert.deepEqual(
      seen.filter((f) => f.startsWith("empty") || f.includes("empty")),
      [],
      seen.join(" | "),
    );
  });

  for (const [label, mode] of [
    ["Diff", "diff"],
    ["Files", "files"],
    ["Term", "terminal"],
    ["Browser", "browser"],
  ]) {
    it(`shows the ${label} mode in place of the one before`, async () => {
      await d.mode(label);
      await d.waitFor(`.wb-pane[data-mode='${mode}'] .wb-body > *`);
      await shot(`mode-${mode}`);
      const seen = await frames();
      assert.equal(seen.at(-1), `session ${mode}`);
      assert.deepEqual(
        seen.filter((f) => f.includes("empty")),
        [],
        seen.join(" | "),
      );
    });
  }

  it("shows the computers view in place of the session", async () => {
    await d.click(".composer-container button[title='Choose where the agent executes (local or SSH host)']");
    await d.clickButton("Manage SSH Hosts & Computers...");
    await d.waitFor(".computers-page");
    await shot("computers");
    const seen = await frames();
    assert.equal(seen.at(-1), "computers closed");
    assert.deepEqual(
      seen.filter((f) => f.includes("empty")),
      [],
      seen.join(" | "),
    );
  });
});
