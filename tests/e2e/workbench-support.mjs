// Shared pieces of the workbench's real-program tests: a program started with the fake model
// provider, and a few WebDriver helpers that act the way a person does (clicks and typing).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { FRIM_BINARY, launchApp, sleep, waitFor } from "./harness.mjs";

export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function missingTools() {
  if (!existsSync(FRIM_BINARY)) return `no program at ${FRIM_BINARY}`;
  for (const tool of ["Xvfb", "openbox", "WebKitWebDriver", "import", "git"]) {
    try {
      execFileSync("which", [tool], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return false;
}

export const git = (cwd, ...args) => execFileSync("git", args, { cwd, encoding: "utf8" });
/** Makes `dir` a new repository on `branch`, with an author for its commits. */
export function initRepo(dir, branch = "main") {
  git(dir, "init", "-q", "-b", branch);
  git(dir, "config", "user.email", "t@example.invalid");
  git(dir, "config", "user.name", "t");
}

export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), "frim-wb-home-"));
  mkdirSync(join(home, ".config"), { recursive: true });
  return home;
}

export function homeEnv(home, extra = {}) {
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    ...extra,
  };
}

/**
 * The program, with the local model provider pointed at `providerUrl` and manual approvals;
 * `launch` holds more options of `launchApp` (the screen's size).
 */
export async function startProgram(env, providerUrl, extraStorage = {}, extraSettings = {}, launch = {}) {
  const app = await launchApp({ ...launch, env });
  const settings = {
    agentProvider: "ollama",
    localModelEndpoint: providerUrl,
    defaultAutonomy: "manual",
    soundEffects: false,
    ...extraSettings,
  };
  for (let attempt = 0; ; attempt++) {
    await app.exec(
      `localStorage.setItem("frim-desktop-settings-v1", JSON.stringify(arguments[0]));
       for (const [k, v] of Object.entries(arguments[1])) localStorage.setItem(k, v);
       location.reload();`,
      [settings, extraStorage],
    );
    await sleep(300);
    await app.waitForPage();
    await sleep(200);
    const stored = await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || ""`);
    if (stored.includes(providerUrl)) break;
    if (attempt === 4) throw new Error("the provider settings did not survive the reload: " + stored);
  }
  return app;
}

export function driver(app) {
  const s = (p) => `/session/${app.session}${p}`;
  // An element the page draws again between the driver finding it and acting on it is "stale":
  // the same look-up a moment later finds the one now drawn, as a person's second try would.
  const act = async (using, value, then) => {
    for (let attempt = 1; ; attempt++) {
      try {
        const id = (await app.wd("POST", s("/element"), { using, value }))[ELEMENT];
        return await then(id);
      } catch (error) {
        if (attempt >= 5 || !String(error instanceof Error ? error.message : error).includes("stale element"))
          throw error;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  };
  const d = {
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
    async waitText(css, pattern, timeoutMs = 20000) {
      let last = null;
      try {
        await waitFor(
          `${css} to read ${pattern}`,
          async () => {
            last = await d.text(css);
            return last !== null && (typeof pattern === "string" ? last.includes(pattern) : pattern.test(last));
          },
          timeoutMs,
        );
      } catch (error) {
        throw new Error(`${error instanceof Error ? error.message : error}; last text: ${JSON.stringify(last)}`);
      }
    },
    async click(css) {
      await act("css selector", css, (id) => app.wd("POST", s(`/element/${id}/click`), {}));
    },
    /** Clicks the button whose visible text (spaces normalised) contains `text`, inside `scope`. */
    async clickButton(text, scope = "") {
      const xpath = `${scope}//button[contains(normalize-space(.), ${JSON.stringify(text)})]`;
      await waitFor(`button ${text}`, () =>
        app.exec(
          "return document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null",
          [xpath],
        ),
      );
      await act("xpath", xpath, (id) => app.wd("POST", s(`/element/${id}/click`), {}));
    },
    async type(css, text) {
      await act("css selector", css, (id) => app.wd("POST", s(`/element/${id}/value`), { text }));
    },
    async clear(css) {
      await act("css selector", css, (id) => app.wd("POST", s(`/element/${id}/clear`), {}));
    },
    text: (css) => app.exec("return document.querySelector(arguments[0])?.textContent ?? null", [css]),
    texts: (css) => app.exec("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [css]),
    toasts: () => app.exec("return [...document.querySelectorAll('.toast-card')].map((e) => e.textContent)"),
    async mode(label) {
      await d.clickButton(label, "//*[@role='tablist']");
      await waitFor(`mode ${label}`, () =>
        app.exec("return document.querySelector('.preview-mode-btn.active')?.textContent === arguments[0]", [label]),
      );
    },
  };
  return d;
}

/** Adds a local workspace in the new-session view, picks it and starts a session there. */
export async function startSessionIn(d, folder, prompt) {
  await d.waitFor("h1.new-session-heading");
  await d.click("button[title='Add a local workspace folder']");
  await d.type("input[placeholder='/path/to/project']", folder + "\uE007");
  const pill = `button[title='${folder}']`;
  await d.waitFor(pill);
  await d.click(pill);
  await d.type("textarea.composer-textarea", prompt + "\uE007");
  await d.waitFor(".preview-mode-pills");
  await d.waitFor("button[title='Copy response']");
}
