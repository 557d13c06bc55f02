// The workbench on an SSH host in the real program, against OpenSSH's sshd on 127.0.0.1: the
// sign-in dialog answered once, a folder with a space and a quote listed, a file opened and
// saved there, the remote diff loaded, pwd run in the terminal, and a session whose remote
// folder is missing, where "ls; touch MARK" leaves no MARK in the remote home.
import assert from "node:assert/strict";
import { existsSync, readFileSync, rmSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { asTestUser, sshdUnavailable, startTestSshd, testPassword, testUser } from "./computers-sshd.mjs";
import { waitFor } from "./harness.mjs";
import { driver, freshHome, homeEnv, missingTools, startProgram, startSessionIn } from "./workbench-support.mjs";

const skip = missingTools() || sshdUnavailable() || false;

describe("the workbench on an SSH host", { skip }, () => {
  let provider;
  let sshd;
  let home;
  let app;
  let d;
  const base = `/home/${testUser}/wb-remote-${process.pid}`;
  const folder = `${base}/dir with 'quote`;
  const missing = `${base}/gone`;

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    sshd = await startTestSshd();
    asTestUser(
      `set -e; rm -rf '${base}'; mkdir -p "${folder}"; cd "${folder}"; printf 'one\\ntwo\\n' > notes.txt; git init -q; ` +
        `git -c user.email=t@example.invalid -c user.name=T add -A; git -c user.email=t@example.invalid -c user.name=T commit -qm base; ` +
        `printf 'one\\ntwo changed\\n' > notes.txt; rm -f ~/MARK`,
    );
    home = freshHome();
    const hosts = [
      {
        id: "ssh-wb",
        name: "wb-host",
        host: "127.0.0.1",
        port: sshd.port,
        user: testUser,
        authType: "password",
        remotePath: folder,
      },
      {
        id: "ssh-gone",
        name: "gone-host",
        host: "127.0.0.1",
        port: sshd.port,
        user: testUser,
        authType: "password",
        remotePath: missing,
      },
    ];
    app = await startProgram(homeEnv(home), provider.baseUrl, { "frim-ssh-hosts-v1": JSON.stringify(hosts) });
    d = driver(app);
    await startSessionIn(d, home, "Start locally");
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    sshd?.stop?.();
    rmSync(base, { recursive: true, force: true });
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  });

  async function moveSessionTo(hostName) {
    await d.click("button[title='Choose where the agent executes (local or SSH host)']");
    await d.clickButton(hostName, "//*[contains(@class,'frim-popover')]");
    await waitFor("the host's toast", async () =>
      (await d.toasts()).some((t) => t.includes(`Agent will run on ${hostName}`)),
    );
  }

  async function signIn() {
    await d.waitFor(".ssh-signin input");
    await d.type(".ssh-signin input", `${testPassword}\uE007`);
    await d.waitGone(".ssh-signin");
  }

  it("lists a folder with a space and a quote, opens and saves a file there and loads its diff", async () => {
    await moveSessionTo("wb-host");
    await d.mode("Files");
    // The listing and the git status ask for the host together: one dialog serves both.
    await app.exec(`window.__signInDialogs = 0;
      new MutationObserver((changes) => {
        for (const c of changes) for (const n of c.addedNodes)
          if (n instanceof Element && (n.matches(".ssh-signin") || n.querySelector(".ssh-signin"))) window.__signInDialogs++;
      }).observe(document.body, { childList: true, subtree: true });`);
    await d.clickButton("Connect & Load Remote Files");
    await signIn();
    await d.waitText(".wb-listing", "notes.txt");
    await d.waitText(".wb-pills", "notes.txt");
    assert.equal(await app.exec("return window.__signInDialogs"), 1);
    assert.equal(await d.text(".wb-error"), null);
    assert.equal(await app.exec("return document.querySelector('.wb-path-form input').value"), folder);

    await d.clickButton("notes.txt", "//*[contains(@class,'wb-listing')]");
    await d.waitText(".file-tab-btn.active", "notes.txt");
    await d.click("button[aria-label='Edit file']");
    await d.waitFor("textarea.wb-editor");
    await d.type("textarea.wb-editor", "three from the pane");
    const buffer = await app.exec("return document.querySelector('textarea.wb-editor').value");
    await d.click("button[aria-label='Save file']");
    await waitFor("the remote save", async () =>
      (await d.toasts()).some((t) => t.includes("Saved remote file via SSH")),
    );
    assert.equal(readFileSync(`${folder}/notes.txt`, "utf8"), buffer);

    await d.mode("Diff");
    await d.clickButton("Load Remote Git Diff");
    await d.waitText(".wb-badge", "Live SSH git diff");
    const rows = await app.exec(
      "return [...document.querySelectorAll('[data-diff-row]')].map((r) => r.dataset.diffRow + ':' + r.querySelector('.code-line-content').textContent)",
    );
    assert.deepEqual(rows, ["context:one", "del:two", "add:two changed", "add:three from the pane"]);

    await d.mode("Term");
    await d.clickButton("pwd", "//*[contains(@class,'wb-toolbar')]");
    await d.waitText(".wb-term-stdout", folder);
    assert.equal((await d.text(".wb-term-command .wb-prompt"))?.trim(), "ssh$");
  });

  it("runs nothing of a command list when the remote folder is missing", async () => {
    await moveSessionTo("gone-host");
    await d.mode("Term");
    await d.type(".wb-term-input input", "ls; touch MARK\uE007");
    await signIn();
    await d.waitFor("[data-exit-code]");
    assert.equal(await d.text(".wb-term-cmd"), "ls; touch MARK");
    assert.notEqual(await app.exec("return document.querySelector('[data-exit-code]').dataset.exitCode"), "0");
    assert.equal(existsSync(`/home/${testUser}/MARK`), false);
    assert.equal(existsSync(`${base}/MARK`), false);
  });
});
