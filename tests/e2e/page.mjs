// What the real-program tests do in the page as a person would: find, click and type through
// WebDriver (real key and pointer events in the web view), read text, and start the program
// with chosen settings.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchApp, sleep, waitFor, x11 } from "./harness.mjs";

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

/**
 * A finished session of an earlier run, as the sessions file holds it. `title` and `workspace`
 * (a stored workspace's id and name) name where it belongs; `fields` replace any of its own.
 * @param {string} id
 * @param {{ title?: string, workspace?: { id: string, name: string } } & Record<string, unknown>} [options]
 */
export function storedSession(
  id,
  { title = `Session ${id}`, workspace = { id: "ws-frim", name: "frim-desktop" }, ...fields } = {},
) {
  return {
    id,
    title,
    workspaceId: workspace.id,
    workspaceName: workspace.name,
    workspaceKind: "local",
    branch: "main",
    status: "completed",
    updatedLabel: "1d",
    modelId: "fake-chat",
    reasoning: "medium",
    autonomy: "manual",
    specMode: false,
    tokensUsed: 10,
    costUsd: 0,
    durationLabel: "3s",
    files: [],
    diffComments: [],
    designComments: [],
    messages: [],
    ...fields,
  };
}

/** An earlier user prompt of a stored session, which tells it apart in a window. */
export const earlierPrompt = (id, title) => ({
  id: `msg-${id}`,
  role: "user",
  content: `Earlier prompt of ${title}`,
  timestamp: "1d",
});

/**
 * Stores two earlier sessions in the page's first workspace, "sess-doomed" and "sess-kept", and
 * reloads the page so that it shows them.
 */
export async function storeDoomedAndKept(app) {
  const [workspace] = JSON.parse(await app.exec(`return localStorage.getItem("frim-workspaces-v1")`));
  const [doomed, kept] = [
    ["sess-doomed", "Doomed session"],
    ["sess-kept", "Kept session"],
  ].map(([id, title]) => storedSession(id, { title, workspace, messages: [earlierPrompt(id, title)] }));
  const saved = await app.invoke("save_persisted_sessions", { data: JSON.stringify([doomed, kept]) });
  if (!saved.ok) throw new Error(`save_persisted_sessions: ${saved.error}`);
  await app.reload();
  return { doomed, kept };
}

/**
 * A home kept across starts under `scratch`, so a second start finds what the first one left:
 * its environment for the program and where its sessions file is.
 */
export function keptHome(scratch, name) {
  const home = join(scratch, name);
  const config = join(home, ".config");
  mkdirSync(join(config, "dev.frim.desktop"), { recursive: true, mode: 0o700 });
  return {
    home,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: config,
      XDG_DATA_HOME: join(home, ".local/share"),
      XDG_CACHE_HOME: join(home, ".cache"),
    },
    sessionsFile: join(config, "dev.frim.desktop", "frim-sessions.json"),
  };
}

/** The visible top-level windows of the program on `display`. */
export function frimWindows(display) {
  try {
    return x11(display, "xdotool", ["search", "--onlyvisible", "--name", "^Frim$"]).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

/**
 * Makes `id` the window manager's active window and waits until the manager says so. Keys
 * pressed before that go wherever the focus was; and once the active window has closed there
 * is no active window for `xdotool windowactivate --sync` to read, so it gives up at once.
 */
export async function activateWindow(display, id) {
  const active = () => {
    try {
      const m = /window id # (0x[0-9a-f]+)/i.exec(x11(display, "xprop", ["-root", "_NET_ACTIVE_WINDOW"]));
      return m ? Number(m[1]) : 0;
    } catch {
      return 0;
    }
  };
  let asked = 0;
  await waitFor(`window ${id} to be active`, () => {
    if (active() === Number(id)) return true;
    if (Date.now() - asked > 500) {
      x11(display, "xdotool", ["windowactivate", String(id)]);
      asked = Date.now();
    }
    return false;
  });
}

/** How `xprop` shows a window drawn without decorations (the program's own main window). */
export const undecorated = /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/;
