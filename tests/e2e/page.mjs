// What the real-program tests do in the page as a person would: find, click and type through
// WebDriver (real key and pointer events in the web view), read text, and start the program
// with chosen settings.
import { launchApp, sleep, waitFor } from "./harness.mjs";

/** The key under which WebDriver answers an element reference. */
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export function pageDriver(app) {
  const s = (p) => `/session/${app.session}${p}`;
  const find = async (css) => (await app.wd("POST", s("/element"), { using: "css selector", value: css }))[ELEMENT];
  const exists = (css) => app.exec("return document.querySelector(arguments[0]) !== null", [css]);
  return {
    exists,
    async waitFor(css, timeoutMs = 20000) {
      await waitFor(css, () => exists(css), timeoutMs);
    },
    async click(css) {
      await app.wd("POST", s(`/element/${await find(css)}/click`), {});
    },
    async type(css, text) {
      await app.wd("POST", s(`/element/${await find(css)}/value`), { text });
    },
    text: (css) => app.exec("return document.querySelector(arguments[0])?.textContent ?? null", [css]),
    texts: (css) => app.exec("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [css]),
  };
}

/**
 * Starts the program, writes `settings` into the page's stored settings and reloads, until the
 * page shows the new-session view with them (the page may write its own settings while it
 * unloads, so they are checked after the reload).
 */
export async function launchWithSettings(settings, options = {}) {
  const app = await launchApp(options);
  try {
    const marker = JSON.stringify(settings);
    for (let attempt = 0; ; attempt++) {
      await app.exec(
        `localStorage.setItem("frim-desktop-settings-v1", JSON.stringify(arguments[0])); location.reload();`,
        [settings],
      );
      await sleep(300);
      await app.waitForPage();
      const stored = await app.exec(`return localStorage.getItem("frim-desktop-settings-v1") || ""`);
      const kept = Object.entries(settings).every(
        ([k, v]) => JSON.stringify(JSON.parse(stored || "{}")[k]) === JSON.stringify(v),
      );
      if (kept) break;
      if (attempt === 4) throw new Error(`the settings ${marker} did not survive the reload: ${stored}`);
    }
    const page = pageDriver(app);
    await page.waitFor("h1.new-session-heading");
    return { app, page };
  } catch (error) {
    await app.close();
    throw error;
  }
}

/** The stored session list, through the program's own command. */
export async function storedSessions(app) {
  const reply = await app.invoke("load_persisted_sessions", {});
  if (!reply.ok) throw new Error(`load_persisted_sessions: ${reply.error}`);
  return reply.value ? JSON.parse(reply.value) : [];
}
