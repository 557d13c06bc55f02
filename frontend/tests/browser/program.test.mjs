// The real program under Xvfb, driven through WebKit's WebDriver like a person would use it:
// a prompt typed into the new-session view of a temporary workspace, a streamed answer from the
// fake model provider with a create_file call approved in the approval card, the file on disk,
// the answer rendered, the sessions file holding the turn after a restart, and a Stop in the
// middle of a slow stream that leaves no HTTP client process behind.
//
// Needs the built program (build/frim, or FRIM_BINARY) with the current page embedded, Xvfb,
// openbox and WebKitWebDriver; without them the test is skipped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../src/agent/loop/testing/fakeProvider.mjs";
import { SHOTS } from "./support.mjs";

const harnessPath = new URL("../../../tests/e2e/harness.mjs", import.meta.url);
const { FRIM_BINARY, launchApp, childPids, isAlive, sleep, waitFor } = await import(harnessPath.href);

function missing() {
  if (!existsSync(FRIM_BINARY)) return `no program at ${FRIM_BINARY}`;
  for (const tool of ["Xvfb", "openbox", "WebKitWebDriver", "import"]) {
    try {
      execFileSync("which", [tool], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return false;
}

/** The key under which WebDriver answers an element reference. */
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

/** Ids of all processes below `pid`, found through /proc. */
function descendants(pid) {
  const out = [];
  for (const child of childPids(pid)) out.push(child, ...descendants(child));
  return out;
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

function driver(app) {
  const s = (p) => `/session/${app.session}${p}`;
  const find = async (css) => (await app.wd("POST", s("/element"), { using: "css selector", value: css }))[ELEMENT];
  return {
    async waitFor(css, timeoutMs = 20000) {
      await waitFor(css, () => app.exec("return document.querySelector(arguments[0]) !== null", [css]), timeoutMs);
    },
    async waitGone(css, timeoutMs = 20000) {
      await waitFor(
        `${css} gone`,
        () => app.exec("return document.querySelector(arguments[0]) === null", [css]),
        timeoutMs,
      );
    },
    async click(css) {
      await app.wd("POST", s(`/element/${await find(css)}/click`), {});
    },
    async type(css, text) {
      await app.wd("POST", s(`/element/${await find(css)}/value`), { text });
    },
    text: (css) => app.exec("return document.querySelector(arguments[0])?.textContent ?? null", [css]),
  };
}

const skip = missing();

describe("the real program", { skip }, () => {
  let provider;
  let home;
  let workspace;
  const shots = [];

  before(async () => {
    provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    home = mkdtempSync(join(tmpdir(), "frim-ui-home-"));
    workspace = mkdtempSync(join(tmpdir(), "frim-ui-ws-"));
    mkdirSync(SHOTS, { recursive: true });
  });

  after(async () => {
    await provider?.close();
    if (home) rmSync(home, { recursive: true, force: true });
    if (workspace) rmSync(workspace, { recursive: true, force: true });
  });

  const env = () => ({
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
  });

  async function start() {
    const app = await launchApp({ env: env() });
    // Point the local model provider at the fake one, then start over with those settings.
    // The page may still write its own settings while it unloads, so check that ours
    // survived the reload and try again when they did not.
    const settings = {
      agentProvider: "ollama",
      localModelEndpoint: provider.baseUrl,
      defaultAutonomy: "manual",
      soundEffects: false,
    };
    const d = driver(app);
    for (let attempt = 0; ; attempt++) {
      await app.reload(
        `localStorage.setItem("frim-desktop-settings-v1", JSON.stringify(arguments[0])); location.reload();`,
        [settings],
      );
      await d.waitFor("h1.new-session-heading");
      const stored = await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || ""`);
      if (stored.includes(provider.baseUrl)) break;
      if (attempt === 4) throw new Error("the provider settings did not survive the reload: " + stored);
    }
    return { app, d };
  }

  it("runs a turn with an approved create_file and keeps it across a restart", async () => {
    const { app, d } = await start();
    try {
      // the workspace: added as a local folder and chosen
      await d.click("button[title='Add a local workspace folder']");
      await d.type("input[placeholder='/path/to/project']", workspace + "\uE007");
      const pill = `button[title='${workspace}']`;
      await d.waitFor(pill);
      await d.click(pill);

      const args = JSON.stringify({ path: "hello.txt", content: "hi there\n" });
      await d.type("textarea.composer-textarea", `Create the greeting file [[tool:create_file ${args}]]\uE007`);
      try {
        await d.waitFor(".approval-card");
      } catch (error) {
        console.log(
          await d.text(".timeline-scroll"),
          JSON.stringify(provider.requests.map((r) => r.body.messages?.at(-1))),
        );
        throw error;
      }
      assert.equal(await d.text(".approval-card-title"), "Autonomy Approval Required · create_file");
      assert.equal(existsSync(join(workspace, "hello.txt")), false, "nothing is written before the approval");
      const approvalShot = join(SHOTS, "program-approval.png");
      await app.screenshot(approvalShot);
      shots.push(approvalShot);

      await d.click(".approval-card .btn-primary");
      await d.waitFor("button[title='Copy response']");
      assert.equal(readFileSync(join(workspace, "hello.txt"), "utf8"), "hi there\n");
      assert.match(await d.text(".assistant-block .assistant-lead"), /^Tool result received: /);
      assert.match(await d.text(".win-titlebar-drag"), /\/\s+Create the greeting file/);
      const answerShot = join(SHOTS, "program-answer.png");
      await app.screenshot(answerShot);
      shots.push(answerShot);

      // the sessions file is written 800 ms after the last change
      const config = join(home, ".config");
      const sessionsText = () => {
        if (!existsSync(config)) return "";
        const found = readdirSync(config, { recursive: true }).find((f) => String(f).endsWith("frim-sessions.json"));
        return found ? readFileSync(join(config, String(found)), "utf8") : "";
      };
      await waitFor("the sessions file", () => sessionsText().includes("Tool result received"), 10000);
    } finally {
      await app.close();
    }

    // restart with the same configuration folder: the stored sessions hold the turn
    const again = await launchApp({ env: env() });
    try {
      const stored = await again.invoke("load_persisted_sessions", {});
      assert.equal(stored.ok, true);
      const sessions = JSON.parse(stored.value);
      const turn = sessions.find((s) => s.messages.some((m) => m.content.includes("Create the greeting file")));
      assert.ok(turn, "the session with the turn is stored");
      assert.equal(turn.status, "completed");
      assert.equal(turn.workspaceName, workspace.split("/").pop());
      assert.match(turn.messages.at(-1).content, /^Tool result received: /);
    } finally {
      await again.close();
    }
  });

  it("stops a slow stream and leaves no HTTP client running", async () => {
    const { app, d } = await start();
    try {
      const prompt = "[[slow]] " + "tell me a long story ".repeat(12);
      await d.type("textarea.composer-textarea", prompt + "\uE007");
      await d.waitFor(".streaming-shimmer");
      await waitFor(
        "the first words",
        async () => ((await d.text(".assistant-block .assistant-lead")) ?? "").length > 0,
        20000,
      );
      const running = descendants(app.pid).filter((p) => commandName(p) === "curl");
      assert.ok(running.length >= 1, "the stream runs through the HTTP client");

      await d.click("button[aria-label='Stop Agent']");
      await d.waitGone(".streaming-shimmer");
      await d.waitFor("button[aria-label='Send message']");
      await waitFor("the HTTP client to end", () => running.every((p) => !isAlive(p)), 5000);
      assert.deepEqual(
        descendants(app.pid).filter((p) => commandName(p) === "curl"),
        [],
      );
      const stopped = await d.text(".assistant-block .assistant-lead");
      await sleep(800);
      assert.equal(await d.text(".assistant-block .assistant-lead"), stopped, "nothing arrives after Stop");
      const stopShot = join(SHOTS, "program-stopped.png");
      await app.screenshot(stopShot);
      shots.push(stopShot);
    } finally {
      await app.close();
    }
  });
});
