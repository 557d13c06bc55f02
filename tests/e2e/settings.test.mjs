// The settings window in the real program under Xvfb, against loopback fake model providers
// that log every request with its headers: provider keys stay with their provider, the
// connection test's answers, the command-line bridge with stub programs on the PATH, a second
// window from the runtime tab, and a skill switched off leaving the next system prompt.
//
// The network diagnostics that the runtime tab runs are pointed at loopback listeners (two
// that answer, two closed ports) for every start of the program here.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { FRIM_BINARY, freePort, launchApp, sleep, waitFor, x11 } from "./harness.mjs";
import { activateWindow, storedSessions } from "./page.mjs";

const fakeProviderUrl = new URL("../../frontend/src/agent/loop/testing/fakeProvider.mjs", import.meta.url);
const { startFakeProvider } = await import(fakeProviderUrl.href);

const SHOTS = process.env.FRIM_SHOTS_DIR || join(tmpdir(), "frim-settings-shots");

function missing() {
  if (!existsSync(FRIM_BINARY)) return `no program at ${FRIM_BINARY}`;
  for (const tool of ["Xvfb", "openbox", "WebKitWebDriver", "import", "xdotool"]) {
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
const CTRL = "\uE009";
const RELEASE = "\uE000";
const BACKSPACE = "\uE003";
const END = "\uE010";

function driver(app) {
  const s = (p) => `/session/${app.session}${p}`;
  const find = async (css) => (await app.wd("POST", s("/element"), { using: "css selector", value: css }))[ELEMENT];
  const d = {
    async waitFor(css, timeoutMs = 20000) {
      await waitFor(css, () => app.exec("return document.querySelector(arguments[0]) !== null", [css]), timeoutMs);
    },
    async click(css) {
      await d.waitFor(css);
      await app.wd("POST", s(`/element/${await find(css)}/click`), {});
    },
    async type(css, text) {
      await d.waitFor(css);
      await app.wd("POST", s(`/element/${await find(css)}/value`), { text });
    },
    /** Replaces a field's text the way a person does: to its end, delete it all, type. */
    async retype(css, text) {
      const length = (await d.value(css)).length;
      await d.type(css, `${END}${BACKSPACE.repeat(length)}${text}`);
    },
    async clickText(text) {
      const xpath = `//button[contains(normalize-space(.), ${JSON.stringify(text)})]`;
      const id = (await app.wd("POST", s("/element"), { using: "xpath", value: xpath }))[ELEMENT];
      await app.wd("POST", s(`/element/${id}/click`), {});
    },
    text: (css) => app.exec("return document.querySelector(arguments[0])?.textContent ?? null", [css]),
    value: (css) => app.exec("return document.querySelector(arguments[0])?.value ?? null", [css]),
    async openSettings(tab) {
      await d.type("textarea", `${CTRL},${RELEASE}`);
      await d.waitFor("[role=dialog][aria-label=Settings]");
      await d.click(`[data-settings-tab='${tab}']`);
      await d.waitFor(`[data-settings-content='${tab}']`);
    },
    async closeSettings() {
      await d.click("button[aria-label='Close settings']");
      await waitFor("the settings closed", () =>
        app.exec("return document.querySelector('[aria-label=Settings]') === null"),
      );
    },
    async settings() {
      return JSON.parse(await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || "{}"`));
    },
  };
  return d;
}

/** Loopback listeners for the diagnostics: two that accept, two ports with nothing behind. */
async function diagnosticsTargets() {
  const servers = [];
  for (let i = 0; i < 2; i++) {
    const server = createServer((socket) => socket.destroy());
    await new Promise((r) => server.listen(0, "127.0.0.1", () => r(undefined)));
    servers.push(server);
  }
  const port = (server) => /** @type {import("node:net").AddressInfo} */ (server.address()).port;
  const closed = [await freePort(), await freePort()];
  return {
    list: [port(servers[0]), closed[0], port(servers[1]), closed[1]].map((p) => `127.0.0.1:${p}`),
    close: () => Promise.all(servers.map((s) => new Promise((r) => s.close(r)))),
  };
}

const skip = missing();

describe("the settings window in the real program", { skip }, () => {
  let compatible; // the OpenAI-compatible provider the turns go to
  let anthropicStandIn; // what the Anthropic card lists its models from
  let targets;
  let home;
  let stubs;

  before(async () => {
    compatible = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    anthropicStandIn = await startFakeProvider({ port: 0, host: "127.0.0.1" });
    targets = await diagnosticsTargets();
    home = mkdtempSync(join(tmpdir(), "frim-settings-home-"));
    stubs = mkdtempSync(join(tmpdir(), "frim-settings-bin-"));
    writeFileSync(join(stubs, "frim-ok"), '#!/bin/sh\necho "frim-ok 2.4.1 ($*)"\n');
    writeFileSync(join(stubs, "frim-broken"), "#!/bin/sh\necho 'bridge is broken' >&2\nexit 1\n");
    for (const f of ["frim-ok", "frim-broken"]) chmodSync(join(stubs, f), 0o755);
    // Commands run in a login shell, whose system profile sets PATH anew; the profile of the
    // program's home puts the stubs first again.
    writeFileSync(join(home, ".bash_profile"), `export PATH="${stubs}:$PATH"\n`);
    mkdirSync(SHOTS, { recursive: true });
  });

  after(async () => {
    await compatible?.close();
    await anthropicStandIn?.close();
    await targets?.close();
    for (const dir of [home, stubs]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  const programEnv = () => ({
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    PATH: `${stubs}:${process.env.PATH}`,
    FRIM_DIAGNOSTICS_TARGETS: targets.list.join(","),
  });

  async function start(settings) {
    const app = await launchApp({ env: programEnv() });
    // Every address the page could list models from points at a loopback provider, so not
    // even a provider card's click reaches a public host.
    const stored = {
      agentProvider: "ollama",
      localModelEndpoint: compatible.baseUrl,
      apiBaseUrl: compatible.baseUrl,
      endpointOverrides: { anthropic: anthropicStandIn.baseUrl },
      defaultAutonomy: "high",
      soundEffects: false,
      ...settings,
    };
    for (let attempt = 0; ; attempt++) {
      await app.exec(
        `localStorage.setItem("frim-desktop-settings-v1", JSON.stringify(arguments[0])); location.reload();`,
        [stored],
      );
      await sleep(300);
      await app.waitForPage();
      await sleep(200);
      // The page may write its own settings (an earlier test's, in this same home) as it unloads.
      const now = JSON.parse(await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || "{}"`));
      if (Object.entries(stored).every(([k, v]) => JSON.stringify(now[k]) === JSON.stringify(v))) break;
      if (attempt === 4) throw new Error("the settings did not survive the reload: " + JSON.stringify(now));
    }
    const d = driver(app);
    await d.waitFor("h1.new-session-heading");
    return { app, d };
  }

  async function runTurn(d, prompt) {
    const before = await d.text(".timeline-scroll");
    await d.type("textarea.composer-textarea", `${prompt}\uE007`);
    await waitFor("the answer", async () => {
      const text = (await d.text(".timeline-scroll")) ?? "";
      return text !== before && text.includes(`Echo: ${prompt}`);
    });
  }

  const headerText = (requests) => requests.map((r) => JSON.stringify(r.headers));

  it("a key typed for Anthropic never reaches the OpenAI-compatible provider", async () => {
    const { app, d } = await start();
    try {
      await d.openSettings("custom-models");
      await d.click("[data-provider=anthropic]");
      await d.type("[data-harness-field=key] input", "sk-ant-e2e-secret");
      await waitFor("the Anthropic listing with its key", () =>
        anthropicStandIn.requests.some((r) => r.headers["x-api-key"] === "sk-ant-e2e-secret"),
      );
      await d.click("[data-provider=openai]");
      assert.equal(
        await d.value("[data-harness-field=key] input"),
        "",
        "the OpenAI card does not show the Anthropic key",
      );
      await d.type("[data-harness-field=key] input", "sk-compat");
      const shot = join(SHOTS, "e2e-harness.png");
      await app.screenshot(shot);

      await d.click("[data-harness-field=override] input");
      await d.closeSettings();
      await d.type("textarea", "keys stay apart\uE007");
      await waitFor("a turn at the compatible provider", () =>
        compatible.requests.some((r) => r.path.endsWith("/chat/completions")),
      );
      await d.waitFor("button[title='Copy response']");

      const turn = compatible.requests.find((r) => r.path.endsWith("/chat/completions"));
      assert.equal(turn.headers.authorization, "Bearer sk-compat");
      assert.deepEqual(
        headerText(compatible.requests).filter((h) => h.includes("sk-ant-e2e-secret")),
        [],
        "no request to the compatible provider carries the Anthropic key",
      );
      const stored = await d.settings();
      assert.deepEqual(stored.apiKeys, { anthropic: "sk-ant-e2e-secret", openai: "sk-compat" });
      assert.equal(stored.apiKey, "");

      // The connection test: a 200, then a 401 with the provider's error body.
      await d.openSettings("custom-models");
      await d.click(".settings-content .settings-row > .btn-primary");
      await waitFor("the test's answer", async () => (await d.text(".settings-harness-result")) !== null);
      assert.equal(await d.text(".settings-harness-result"), `Connected to ${compatible.baseUrl} (gpt-4.1-mini)`);
      compatible.enqueue({ status: 401, errorMessage: "Incorrect API key provided" });
      await d.click(".settings-content .settings-row > .btn-primary");
      await waitFor("the test's answer", async () =>
        /^HTTP 401: /.test((await d.text(".settings-harness-result")) ?? ""),
      );
      assert.match(await d.text(".settings-harness-result"), /^HTTP 401: .*Incorrect API key provided/);
    } finally {
      await app.close();
    }
  });

  it("the command-line bridge runs the stub program on the PATH: exit 0, then exit 1", async () => {
    const { app, d } = await start({ agentProvider: "cli", cliBridgeCommand: "frim-ok exec" });
    try {
      await d.openSettings("custom-models");
      assert.equal(await d.value("[data-harness-field=cli] input"), "frim-ok exec");
      await d.click(".settings-content .settings-row > .btn-primary");
      await d.click(".settings-content .settings-row > .btn-primary");
      await waitFor("the test's answer", async () => (await d.text(".settings-harness-result")) !== null);
      assert.equal(await d.text(".settings-harness-result"), "frim-ok 2.4.1 (--version)");
      assert.equal(
        await app.exec("return document.querySelector('.settings-harness-result').style.color"),
        "var(--success-fg)",
      );

      await d.retype("[data-harness-field=cli] input", "frim-broken exec --fast");
      await d.click(".settings-content .settings-row > .btn-primary");
      await waitFor("the failure", async () => (await d.text(".settings-harness-result")) === "bridge is broken");
      assert.equal(
        await app.exec("return document.querySelector('.settings-harness-result').style.color"),
        "var(--error-fg)",
      );
      assert.equal((await d.settings()).cliBridgeCommand, "frim-broken exec --fast");
    } finally {
      await app.close();
    }
  });

  it("the runtime tab shows this machine, checks the loopback targets and opens a second window; a session made in each is kept", async () => {
    const { app, d } = await start();
    try {
      await d.openSettings("system-runtime");
      await waitFor(
        "four diagnostics rows",
        async () => (await app.exec("return document.querySelectorAll('[data-network-check]').length")) === 4,
      );
      assert.equal(await d.text(".settings-content h2"), "Linux Desktop Runtime (Frim Shell v2)");
      const rows = await app.exec(
        "return [...document.querySelectorAll('[data-network-check]')].map((e) => e.textContent)",
      );
      const expected = [/^Frim Hub \(.+\) /, /^GitHub API /, /^npm Registry /, /^Local Dev \(5173\) /];
      rows.forEach((row, i) => {
        assert.match(row, expected[i]);
        assert.ok(row.includes(`(${targets.list[i]})`), row);
        if (i % 2 === 0) assert.match(row, /OK · \d+ms$/);
        else assert.match(row, /Unreachable$/);
      });
      const shot = join(SHOTS, "e2e-runtime.png");
      await app.screenshot(shot);

      const windows = () => {
        try {
          return x11(app.display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"])
            .split("\n")
            .filter(Boolean);
        } catch {
          return [];
        }
      };
      const [main] = windows();
      assert.ok(main);
      const listings = () => compatible.requests.filter((r) => r.path.endsWith("/models")).length;
      const listedBefore = listings();
      await d.clickText("Open New Window");
      const other = await waitFor("a second window", () => windows().find((id) => id !== main));

      // A session made in each window is kept across a restart. The second window is typed
      // into with the real X pointer and keyboard, where the first one has its prompt box.
      await d.closeSettings();
      const box =
        await app.exec(`const r = document.querySelector("textarea.composer-textarea").getBoundingClientRect();
        return { x: Math.round(r.left + 40), y: Math.round(r.top + r.height / 2) };`);
      const xdo = (...args) => x11(app.display, "xdotool", args.map(String));
      // The second window's page is up once its controller has listed the provider's models.
      await waitFor("the second window's page", () => listings() > listedBefore, 20000);
      await activateWindow(app.display, other);
      xdo("mousemove", "--window", other, box.x, box.y);
      xdo("click", 1);
      await sleep(150); // the click's focus reaches the text box before the first key
      xdo("type", "--delay", 15, "made in the opened window");
      xdo("key", "Return");
      const holding = (sessions, prompt) =>
        sessions.find((s) => s.messages.some((m) => m.role === "user" && m.content === prompt));
      await waitFor(
        "its session saved",
        async () => holding(await storedSessions(app), "made in the opened window")?.status === "completed",
        20000,
      );
      await runTurn(d, "made in the first window");
      await waitFor(
        "the first window's session saved",
        async () => holding(await storedSessions(app), "made in the first window")?.status === "completed",
        20000,
      );
      await app.close();
      const again = await launchApp({ env: programEnv() });
      try {
        const sessions = await storedSessions(again);
        assert.ok(holding(sessions, "made in the opened window"));
        assert.ok(holding(sessions, "made in the first window"));
      } finally {
        await again.close();
      }
    } finally {
      await app.close();
    }
  });

  it("a skill switched off is gone from the next system prompt, and a cleared override lets the picker's model go out", async () => {
    const { app, d } = await start({ defaultModelId: "fake-coder" });
    try {
      const systemOf = (r) => r.body.messages?.find((m) => m.role === "system")?.content ?? "";
      const turns = () => compatible.requests.filter((r) => r.path.endsWith("/chat/completions") && r.body.stream);
      const seen = turns().length;
      await runTurn(d, "first look");
      const first = turns()[seen];
      assert.match(systemOf(first), /### security-pr-audit\n/);
      assert.equal(first.body.model, "velmar-1.5-9b:latest");

      await d.openSettings("skills");
      await d.click("[role=switch][aria-label='security-pr-audit · Workspace']");
      assert.equal(
        await app.exec(
          "return document.querySelector(\"[aria-label='security-pr-audit · Workspace']\").getAttribute('aria-checked')",
        ),
        "false",
      );
      await d.click("[data-settings-tab='custom-models']");
      assert.equal(
        await d.value("[data-harness-field=override] input"),
        "velmar-1.5-9b:latest",
        "the override in force is shown",
      );
      await d.retype("[data-harness-field=override] input", "");
      await d.closeSettings();

      await runTurn(d, "second look");
      const second = turns().at(-1);
      assert.doesNotMatch(systemOf(second), /security-pr-audit/);
      assert.match(systemOf(second), /### impeccable\n/);
      assert.equal(second.body.model, "fake-coder");
      const skills = JSON.parse(await app.exec(`return localStorage.getItem("frim-skills-v1")`));
      assert.equal(skills["sk-review"], false);
    } finally {
      await app.close();
    }
  });
});
