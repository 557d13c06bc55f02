// The real program under Xvfb against OpenSSH's sshd on 127.0.0.1: SSH hosts registered in the
// computers view, signed in to through the sign-in dialog (a password account, an encrypted
// key), a session on a host whose agent lists and edits a file on the remote side, cancelled
// sign-ins that never connect, removed hosts, and no secret kept anywhere.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { launchWithSettings } from "./page.mjs";
import { sshdUnavailable, startTestSshd, testPassword, testUser } from "./computers-sshd.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const skip = sshdUnavailable() ?? false;

let sshd;
let provider;
let app;
let page;

before(async () => {
  if (skip) return;
  sshd = await startTestSshd();
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  ({ app, page } = await launchWithSettings({
    agentProvider: "ollama",
    localModelEndpoint: provider.baseUrl,
    soundEffects: false,
    defaultAutonomy: "high",
    isolateWorktrees: false,
  }));
});

after(async () => {
  await app?.close();
  await provider?.close();
  await sshd?.stop();
});

// ---- what a person does and sees ----

/** Marks the first element under `css` whose text contains `text` (or whose label is it). */
async function mark(css, text) {
  const marked = await app.exec(
    `const [css, text] = arguments;
     const found = [...document.querySelectorAll(css)].find((e) => (e.textContent || "").includes(text) || e.getAttribute("aria-label") === text);
     if (!found) return false;
     document.querySelectorAll("[data-e2e-click]").forEach((e) => e.removeAttribute("data-e2e-click"));
     found.setAttribute("data-e2e-click", "1");
     return true;`,
    [css, text],
  );
  assert.ok(marked, `nothing under ${css} reads ${text}`);
}

/** Clicks, as a person would, the first element under `css` whose text contains `text`. */
async function clickText(css, text) {
  await mark(css, text);
  await page.click("[data-e2e-click='1']");
}

const toasts = () => app.exec(`return [...document.querySelectorAll(".toast-card")].map((t) => t.textContent)`);
const dismissToasts = () => app.exec(`document.querySelectorAll(".toast-card button").forEach((b) => b.click())`);
const signInOpen = () => page.exists(".ssh-signin");

async function toastStarting(title) {
  return waitFor(`the toast "${title}"`, async () => (await toasts()).find((t) => t.startsWith(title)) ?? null, 30_000);
}

async function openComputers() {
  if (await page.exists(".computers-page")) return;
  if (!(await page.exists("h1.new-session-heading"))) await pressModN();
  await page.click(".new-session-composer button[title='Choose where the agent executes (local or SSH host)']");
  await clickText(".frim-popover button", "Manage SSH Hosts & Computers...");
  await page.waitFor(".computers-page");
}

async function pressModN() {
  await app.exec(
    `window.dispatchEvent(new KeyboardEvent("keydown", { key: "n", ctrlKey: true, bubbles: true, cancelable: true }))`,
  );
  await page.waitFor("h1.new-session-heading");
}

/** The SSH form's fields, in the grid's order. */
const formField = { name: 1, host: 2, port: 3, user: 4, auth: 5, remote: 6, keyPath: 7 };
const fieldCss = (key) => `.ssh-form-grid > label:nth-child(${formField[key]}) ${key === "auth" ? "select" : "input"}`;

async function setField(key, value) {
  // Clear what the form kept, then type.
  await app.exec(
    `const el = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, "");
     el.dispatchEvent(new Event("input", { bubbles: true }));`,
    [fieldCss(key)],
  );
  if (value) await page.type(fieldCss(key), value);
}

async function registerHost({ name, port, auth, remote = "", keyPath = "" }) {
  await openComputers();
  await clickText(".computers-header-actions button", "SSH Server");
  await page.waitFor(".ssh-form");
  await setField("name", name);
  await setField("host", "127.0.0.1");
  await setField("port", String(port));
  await setField("user", testUser);
  await app.exec(
    `const el = document.querySelector(arguments[0]);
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(el, arguments[1]);
     el.dispatchEvent(new Event("change", { bubbles: true }));`,
    [fieldCss("auth"), auth],
  );
  await setField("remote", remote);
  if (auth === "key") await setField("keyPath", keyPath);
  await clickText(".ssh-form-actions button", "Register Host");
  await waitFor(`the card of ${name}`, () =>
    app.exec(`return [...document.querySelectorAll(".ssh-host-name")].some((e) => e.textContent === arguments[0])`, [
      name,
    ]),
  );
}

async function testHost(name) {
  await openComputers();
  await dismissToasts();
  await mark(".ssh-host-card", name);
  await page.click("[data-e2e-click='1'] button.ssh-host-test");
}

/** Waits for the sign-in dialog and answers it: text typed, then Enter. */
async function signIn(text) {
  await page.waitFor(".ssh-signin");
  assert.equal(
    await app.exec(`return document.querySelector(".ssh-signin input").value`),
    "",
    "the dialog starts empty",
  );
  await page.type(".ssh-signin input", `${text}\uE007`);
  await waitFor("the dialog to close", async () => !(await signInOpen()));
}

// ---- the tests ----

test("a password host: a wrong password is refused and asked again, the right one is verified", { skip }, async () => {
  await registerHost({ name: "pw-host", port: sshd.port, auth: "password", remote: sshd.repo });
  await testHost("pw-host");
  await signIn("not the password");
  const refused = await toastStarting("SSH connection failed");
  assert.match(
    refused,
    new RegExp(
      `^SSH connection failedSSH authentication failed for ${testUser}@127\\.0\\.0\\.1 \\(method: password\\)\\.( Server accepts: .*\\.)? Check the credentials and server auth settings\\.$`,
    ),
  );

  await testHost("pw-host");
  await signIn(testPassword);
  const verified = await toastStarting("SSH connection verified");
  assert.match(verified, new RegExp(`^SSH connection verifiedConnected as ${testUser}@\\S+ — Linux `));

  // Held in memory now: the next test asks nothing.
  await testHost("pw-host");
  await toastStarting("SSH connection verified");
  assert.equal(await signInOpen(), false);
  if (SHOTS) await app.screenshot(join(SHOTS, "e2e-computers-hosts.png"));
});

test(
  "an encrypted key: an empty, then a wrong passphrase are refused and asked again; the right one is verified",
  { skip },
  async () => {
    await registerHost({ name: "key-host", port: sshd.port, auth: "key", keyPath: sshd.encryptedKeyPath });
    await testHost("key-host");
    await page.waitFor(".ssh-signin");
    if (SHOTS) {
      await waitFor("the dialog's fade-in", () =>
        app.exec(
          `return document.querySelector(".modal-window").getAnimations().every((a) => a.playState === "finished")`,
        ),
      );
      await app.screenshot(join(SHOTS, "e2e-signin-key.png"));
    }
    await signIn("");
    assert.equal(
      await toastStarting("SSH connection failed"),
      "SSH connection failedSSH key is passphrase-protected; provide keyPassphrase",
    );

    await testHost("key-host");
    await signIn("wrong passphrase");
    assert.match(await toastStarting("SSH connection failed"), /^SSH connection failedCould not decrypt SSH key: /);

    await testHost("key-host");
    await signIn(sshd.keyPassphrase);
    assert.match(
      await toastStarting("SSH connection verified"),
      new RegExp(`^SSH connection verifiedConnected as ${testUser}@`),
    );
  },
);

test("a cancelled sign-in connects nowhere: the test and a session's turn say it was cancelled", { skip }, async () => {
  await registerHost({ name: "cancel-host", port: sshd.port, auth: "password" });
  const seen = sshd.connections();
  await testHost("cancel-host");
  await page.waitFor(".ssh-signin");
  // Esc in the dialog neither closes it nor does anything else.
  await page.type(".ssh-signin input", "\uE00C");
  assert.equal(await signInOpen(), true);
  await clickText(".ssh-signin button", "Cancel");
  assert.equal(await toastStarting("SSH connection failed"), "SSH connection failedError: Authentication cancelled");

  await pressModN();
  await clickText("[role=group][aria-label='Run on'] button", "cancel-host");
  await page.type(".new-session-composer textarea.composer-textarea", "Look around\uE007");
  await page.waitFor(".ssh-signin");
  await clickText(".ssh-signin button", "Close");
  const answer = await waitFor("the cancelled turn", async () => {
    const texts = await page.texts(".assistant-block .assistant-lead");
    return texts.find((t) => t.includes("was cancelled")) ?? null;
  });
  assert.equal(answer, "SSH sign-in to cancel-host was cancelled — the turn was aborted before any tool ran.");
  assert.equal(sshd.connections(), seen, "no connection reached the server");
});

test("a session on the host lists and edits a remote file through the agent's tools", { skip }, async () => {
  provider.enqueue(
    { toolCalls: [{ name: "list_dir", arguments: { path: "." } }] },
    {
      toolCalls: [
        {
          name: "edit_file",
          arguments: {
            path: "notes.txt",
            old_str: "hello from the remote side",
            new_str: "edited by the agent over SSH",
          },
        },
      ],
    },
    { text: "The remote note is edited." },
  );
  await pressModN();
  await clickText("[role=group][aria-label='Run on'] button", "pw-host");
  await page.type(".new-session-composer textarea.composer-textarea", "Edit the note on the server\uE007");
  try {
    await waitFor(
      "the turn's answer",
      async () =>
        (await page.texts(".assistant-block .assistant-lead")).some((t) => t.includes("The remote note is edited.")),
      60_000,
    );
  } catch (error) {
    await app.screenshot("/tmp/computers-e2e-fail.png");
    console.log(await app.exec("return document.querySelector('.timeline-scroll')?.innerText"));
    throw error;
  }
  assert.equal(await signInOpen(), false, "the cached sign-in is used");
  assert.equal(readFileSync(join(sshd.repo, "notes.txt"), "utf8"), "edited by the agent over SSH\n");
  const toolResults = JSON.stringify(provider.requests.map((r) => r.body));
  assert.match(toolResults, /notes\.txt/, "the listing of the remote folder went back to the model");
  if (SHOTS) await app.screenshot(join(SHOTS, "e2e-remote-session.png"));
});

test(
  "no password or passphrase is kept in storage, the sessions file, the host list or the program's output",
  { skip },
  async () => {
    const storage = await app.exec(`return JSON.stringify({ ...localStorage })`);
    const files = await waitFor("the session in the sessions file", async () => {
      const stored = await app.invoke("load_persisted_sessions", {});
      return stored.ok && stored.value?.includes("Edit the note on the server") ? stored.value : null;
    });
    const hosts = await app.exec(`return localStorage.getItem("frim-ssh-hosts-v1")`);
    // The program's output is captured: its one diagnostic line of a refused sign-in is there.
    assert.match(app.driverLog(), /\[ssh\] auth failed user=frimtest host=127\.0\.0\.1:\d+ type=password/);
    for (const secret of [testPassword, sshd.keyPassphrase, "not the password", "wrong passphrase"]) {
      assert.ok(!storage.includes(secret), `local storage holds ${secret}`);
      assert.ok(!files.includes(secret), `the sessions file holds ${secret}`);
      assert.ok(!hosts.includes(secret), `the host list holds ${secret}`);
      assert.ok(!app.driverLog().includes(secret), `the program's output holds ${secret}`);
    }
    assert.match(hosts, /pw-host/);
  },
);

test("a removed host is forgotten at once, and nothing connects to it", { skip }, async () => {
  await openComputers();
  const seen = sshd.connections();
  await clickText(".ssh-host-card button", "Remove pw-host");
  await waitFor(
    "the card to go",
    async () => !(await app.exec(`return document.body.textContent.includes("pw-host")`)),
  );
  assert.doesNotMatch(await app.exec(`return localStorage.getItem("frim-ssh-hosts-v1")`), /pw-host/);
  assert.equal(sshd.connections(), seen, "no connection reached the server");
});

test("the next turn of a session on a removed host says it is no longer registered", { skip }, async (t) => {
  // Earlier sessions are reached through the sidebar.
  if (!(await page.exists(".frim-sidebar .session-row")))
    return t.skip("this window has no sidebar to reach an earlier session");
  const seen = sshd.connections();
  await clickText(".frim-sidebar .session-row", "Edit the note on the server");
  await page.type("textarea.composer-textarea", "Once more\uE007");
  const answer = await waitFor(
    "the refused turn",
    async () =>
      (await page.texts(".assistant-block .assistant-lead")).find((t) => t.includes("no longer registered")) ?? null,
  );
  assert.equal(
    answer,
    "The SSH host for this session is no longer registered — re-create the session with a configured host.",
  );
  assert.equal(sshd.connections(), seen, "no connection reached the server");
});
