// The workbench pane in the real program under Xvfb, on a git workspace made here: files opened
// from the explorer, edited and saved to disk (CRLF kept), the live diff of each kind of change
// as git itself shows it, a diff comment reaching the model, browsing to "/" without moving the
// agent's root, error toasts for a FIFO and a large file, and the desktop launchers.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { sleep, waitFor } from "./harness.mjs";
import {
  driver,
  freshHome,
  git,
  homeEnv,
  initRepo,
  missingTools,
  startProgram,
  startSessionIn,
} from "./workbench-support.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";

function makeFixture() {
  const parent = mkdtempSync(join(tmpdir(), "frim-wb-"));
  const ws = join(parent, "ws");
  mkdirSync(join(ws, "sub"), { recursive: true });
  initRepo(ws);
  const lines = (n, tag) => Array.from({ length: n }, (_, i) => `${tag} line ${i + 1}`).join("\n") + "\n";
  writeFileSync(join(ws, "mod.txt"), lines(12, "mod"));
  writeFileSync(join(ws, "old name.txt"), lines(8, "moved"));
  writeFileSync(join(ws, "naïve file.txt"), lines(5, "naive"));
  writeFileSync(join(ws, "crlf.txt"), "first\r\nsecond\r\n");
  writeFileSync(join(ws, "sub", "inner.txt"), lines(6, "inner"));
  writeFileSync(join(ws, "big.txt"), "x".repeat(1536 * 1024));
  writeFileSync(join(ws, ".gitignore"), "pipe\n");
  git(ws, "add", "-A");
  git(ws, "commit", "-qm", "base");

  writeFileSync(join(ws, "mod.txt"), lines(12, "mod").replace("mod line 3\n", "mod line 3 edited\n"));
  git(ws, "mv", "old name.txt", "renamed.txt");
  writeFileSync(join(ws, "renamed.txt"), lines(8, "moved").replace("moved line 2\n", "moved line 2 after the move\n"));
  writeFileSync(join(ws, "naïve file.txt"), lines(5, "naive") + "naive added\n");
  writeFileSync(join(ws, "sub", "inner.txt"), lines(6, "inner").replace("inner line 4\n", ""));
  execFileSync("mkfifo", [join(ws, "pipe")]);

  const other = join(parent, "other");
  mkdirSync(other);
  initRepo(other, "trunk");
  writeFileSync(join(other, "other.txt"), "alpha\nbeta\n");
  git(other, "add", "-A");
  git(other, "commit", "-qm", "base");
  writeFileSync(join(other, "other.txt"), "alpha\nbeta changed in the other repository\n");
  return { parent, ws, other };
}

/** Stub desktop programs that write their arguments to a log. */
function makeStubs(dir) {
  const bin = join(dir, "stub-bin");
  mkdirSync(bin, { recursive: true });
  const log = join(dir, "launch.log");
  for (const name of ["xdg-open", "code"]) {
    writeFileSync(join(bin, name), `#!/bin/sh\nprintf '%s\\t%s\\n' "${name}" "$*" >> '${log}'\n`);
    chmodSync(join(bin, name), 0o755);
  }
  return { bin, log };
}

/** What `git diff` itself counts for a change: [added, removed]. */
function numstat(ws, ...paths) {
  const out = git(ws, "diff", "HEAD", "-M", "--numstat", "--", ...paths)
    .trim()
    .split("\n")
    .filter(Boolean);
  return out.reduce(
    ([a, r], row) => {
      const [x, y] = row.split("\t");
      return [a + Number(x), r + Number(y)];
    },
    [0, 0],
  );
}

const skip = missingTools();

describe("the workbench pane in the real program", { skip }, () => {
  let provider;
  let home;
  let fx;
  let stubs;
  let app;
  let d;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = freshHome();
    fx = makeFixture();
    stubs = makeStubs(home);
    app = await startProgram(homeEnv(home, { PATH: `${stubs.bin}:${process.env.PATH}` }), provider.baseUrl);
    d = driver(app);
    await startSessionIn(d, fx.ws, "Look at this workspace");
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
    if (fx) rmSync(fx.parent, { recursive: true, force: true });
  });

  const shot = async (name) => {
    if (SHOTS) await app.screenshot(join(SHOTS, `${name}.png`));
  };

  async function openFromExplorer(name) {
    await d.mode("Files");
    await d.clickButton(name, "//*[contains(@class,'wb-listing')]");
  }

  /** Types a line at the end of the active file and saves it; answers the text area's text. */
  async function editAndSave(appendText) {
    await d.click("button[aria-label='Edit file']");
    await d.waitFor("textarea.wb-editor");
    await d.type("textarea.wb-editor", appendText);
    const buffer = await app.exec("return document.querySelector('textarea.wb-editor').value");
    assert.ok(buffer.endsWith(appendText), JSON.stringify(buffer.slice(-40)));
    await d.click("button[aria-label='Save file']");
    await d.waitGone("textarea.wb-editor");
    return buffer;
  }

  it("opens a file from the explorer, edits it inline and saves the very bytes to disk", async () => {
    await openFromExplorer("mod.txt");
    await d.waitText(".preview-mode-btn.active", "Code");
    await d.waitText(".file-tab-btn.active", "mod.txt");
    await d.waitText("[data-testid=code-lines]", "mod line 3 edited");
    await shot("code-dark");
    const buffer = await editAndSave("saved from the pane");
    await waitFor("the saved toast", async () => (await d.toasts()).some((t) => t.includes("Saved file to disk")));
    assert.equal(readFileSync(join(fx.ws, "mod.txt"), "utf8"), buffer);
    assert.ok(buffer.endsWith("mod line 12\nsaved from the pane"));
    await d.waitText("[data-testid=code-lines]", "saved from the pane");
  });

  it("writes a CRLF file back with CRLF", async () => {
    await openFromExplorer("crlf.txt");
    await d.waitText(".file-tab-btn.active", "crlf.txt");
    // The text area shows LF only; what reaches the disk has CRLF again.
    const buffer = await editAndSave("third");
    assert.equal(buffer, "first\nsecond\nthird");
    await waitFor("the CRLF file on disk", () => readFileSync(join(fx.ws, "crlf.txt"), "utf8").includes("third"));
    assert.equal(readFileSync(join(fx.ws, "crlf.txt"), "utf8"), "first\r\nsecond\r\nthird");
  });

  it("shows git's own live diff of a modification, a rename with an edit and a quoted name", async () => {
    await d.mode("Diff");
    await d.waitFor(".wb-pills .composer-pill");
    const cases = [
      { pill: "mod.txt", shown: "mod.txt", paths: ["mod.txt"], added: "mod line 3 edited" },
      {
        pill: "renamed.txt",
        shown: "renamed.txt",
        paths: ["old name.txt", "renamed.txt"],
        added: "moved line 2 after the move",
      },
      { pill: "naïve file.txt", shown: "naïve file.txt", paths: ["naïve file.txt"], added: "naive added" },
      { pill: "sub/inner.txt", shown: "sub/inner.txt", paths: ["sub/inner.txt"], removed: "inner line 4" },
    ];
    for (const c of cases) {
      await d.clickButton(c.pill, "//*[contains(@class,'wb-pills')]");
      await d.waitText(".wb-diff-path", c.shown);
      await d.waitText(".wb-badge", "Live git diff");
      const [add, del] = numstat(fx.ws, ...c.paths);
      await d.waitText(".wb-diff-header", `+${add}-${del}`);
      const rows = await app.exec(
        "return [...document.querySelectorAll('[data-diff-row]')].map((r) => r.dataset.diffRow + ':' + r.querySelector('.code-line-content').textContent)",
      );
      if (c.added) assert.ok(rows.includes(`add:${c.added}`), `${c.pill}: ${JSON.stringify(rows)}`);
      if (c.removed) assert.ok(rows.includes(`del:${c.removed}`), `${c.pill}: ${JSON.stringify(rows)}`);
      assert.equal(rows.filter((r) => r.startsWith("add:")).length, add);
    }
    await shot("diff-dark");
  });

  it("sends a line comment to the model as a prompt naming the file", async () => {
    await d.clickButton("mod.txt", "//*[contains(@class,'wb-pills')]");
    await d.waitText(".wb-diff-path", "mod.txt");
    await d.waitFor("[data-diff-row=add] .wb-comment-btn");
    await d.click("[data-diff-row=add] .wb-comment-btn");
    await d.waitFor(".wb-comment-box input");
    await d.type(".wb-comment-box input", "Why this wording?\uE007");
    await d.waitFor("[data-diff-comment]");
    await waitFor("the comment's turn", () =>
      provider.requests.some((r) =>
        JSON.stringify(r.body?.messages ?? []).includes("Inline diff comment on mod.txt line 3: Why this wording?"),
      ),
    );
    await d.waitFor("button[title='Copy response']");
  });

  it("browses to / and back without moving the workspace; the agent stays confined to it", async () => {
    const storedBefore = await app.exec("return localStorage.getItem('frim-workspaces-v1')");
    await d.mode("Files");
    await d.waitFor(".wb-entry");
    for (let i = 0; i < 20; i++) {
      if ((await app.exec("return document.querySelector('.wb-path-form input').value")) === "/") break;
      await d.click("button[aria-label='Parent directory']");
      await sleep(150);
    }
    await d.waitText(".wb-listing", "etc");
    assert.equal(await app.exec("return localStorage.getItem('frim-workspaces-v1')"), storedBefore);

    await d.clear(".wb-path-form input");
    await d.type(".wb-path-form input", fx.ws + "\uE007");
    await d.waitText(".wb-listing", "mod.txt");
    assert.equal(await app.exec("return localStorage.getItem('frim-workspaces-v1')"), storedBefore);

    const outside = join(fx.parent, "outside.txt");
    const args = JSON.stringify({ path: outside, content: "should not exist\n" });
    await d.type("textarea.composer-textarea", `Write outside [[tool:create_file ${args}]]\uE007`);
    await d.waitFor(".approval-card");
    await d.click(".approval-card .btn-primary");
    await d.waitFor("button[title='Copy response']");
    await waitFor("the tool's refusal", () =>
      provider.requests.some((r) => JSON.stringify(r.body?.messages ?? []).includes("escapes workspace root")),
    );
    assert.equal(existsSync(outside), false);
  });

  it("reports a FIFO and a file over 1 MiB at once, and views but never writes a file outside the workspace", async () => {
    await d.mode("Files");
    await d.waitText(".wb-listing", "pipe");
    await d.clickButton("pipe", "//*[contains(@class,'wb-listing')]");
    await waitFor(
      "the FIFO's toast",
      async () => (await d.toasts()).some((t) => t.includes("Failed to read file")),
      5000,
    );
    await d.clickButton("big.txt", "//*[contains(@class,'wb-listing')]");
    await waitFor(
      "the large file's toast",
      async () => (await d.toasts()).filter((t) => t.includes("Failed to read file")).length >= 1,
      5000,
    );
    const toasts = (await d.toasts()).join("\n");
    assert.match(toasts, /big\.txt|1 MiB|too large|larger/i);

    await d.clear(".wb-path-form input");
    await d.type(".wb-path-form input", fx.other + "\uE007");
    await d.waitText(".wb-listing", "other.txt");
    await d.clickButton("other.txt", "//*[contains(@class,'wb-listing')]");
    await d.waitText(".file-tab-btn.active", "other.txt");
    await editAndSave("not written");
    await waitFor("the session-buffer warning", async () =>
      (await d.toasts()).some((t) => t.includes("Saved in session buffer only")),
    );
    assert.equal(readFileSync(join(fx.other, "other.txt"), "utf8"), "alpha\nbeta changed in the other repository\n");
    await d.waitText("[data-testid=code-lines]", "not written");
  });

  it("diffs a second repository's file in that repository, from the explorer's pill", async () => {
    await d.mode("Files");
    await d.waitText(".wb-listing", "mod.txt");
    await d.clear(".wb-path-form input");
    await d.type(".wb-path-form input", fx.other + "\uE007");
    await d.waitText(".wb-listing", "other.txt");
    try {
      await d.waitText(".wb-git-summary", "trunk", 5000);
    } catch (error) {
      throw new Error(`${error instanceof Error ? error.message : error}; explorer: ${await d.text(".wb-explorer")}`);
    }
    await d.waitText(".wb-git-summary", "1 changed · 1 worktree(s)");
    await d.click(".wb-git-summary .composer-pill");
    await d.waitText(".preview-mode-btn.active", "Diff");
    await d.waitText(".wb-diff-path", "other.txt");
    await d.waitText(".wb-diff-header", "+1-1");
    assert.deepEqual(
      await app.exec(
        "return [...document.querySelectorAll('[data-diff-row=add] .code-line-content')].map((e) => e.textContent)",
      ),
      ["beta changed in the other repository"],
    );
  });

  it("runs the launchers on the explorer's folder", async () => {
    await d.mode("Files");
    await d.waitText(".wb-listing", "mod.txt");
    await d.clear(".wb-path-form input");
    await d.type(".wb-path-form input", fx.ws + "\uE007");
    await d.waitText(".wb-listing", "mod.txt");
    await d.click("button[aria-label='Open directory in system file manager']");
    await d.click("button[aria-label='Open directory in VS Code']");
    await waitFor(
      "both launchers",
      () => existsSync(stubs.log) && readFileSync(stubs.log, "utf8").trim().split("\n").length >= 2,
      10000,
    );
    const log = readFileSync(stubs.log, "utf8");
    assert.match(log, new RegExp(`^code\\t${fx.ws}$`, "m"));
    assert.match(log, /^xdg-open\t\/\S+/m);
    assert.ok(
      log
        .split("\n")
        .find((l) => l.startsWith("xdg-open"))
        .split("\t")[1].length > 1,
    );
    await waitFor("the toasts", async () => {
      const t = (await d.toasts()).join("\n");
      return t.includes("Opened in file manager") && t.includes("Launched VS Code");
    });
  });

  it("runs a command in the terminal and keeps a session in a subfolder's diff right", async () => {
    await d.mode("Term");
    await d.clickButton("pwd", "//*[contains(@class,'wb-toolbar')]");
    await d.waitText(".wb-term-stdout", fx.ws);
    await shot("term-dark");

    await app.exec("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', ctrlKey: true, bubbles: true }))");
    await startSessionIn(d, join(fx.ws, "sub"), "A session in the subfolder");
    await d.mode("Diff");
    await d.clickButton("sub/inner.txt", "//*[contains(@class,'wb-pills')]");
    await d.waitText(".wb-diff-path", "sub/inner.txt");
    await d.waitText(".wb-badge", "Live git diff");
    await d.waitText(".wb-diff-header", "+0-1");
  });
});
