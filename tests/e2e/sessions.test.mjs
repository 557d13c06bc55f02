// The session screens in the real program: sessions of an earlier run in the sidebar after a
// restart, pin, archive and rename reaching the sessions file, deleting the session of a
// running turn, the editor button, and the add-MCP dialog probing a real MCP server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchApp, sleep, waitFor } from "./harness.mjs";
import { keptHome, storedSession } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const MCP_SERVER = join(ROOT, "tests/net/mcp/node_modules/.bin/mcp-server-everything");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const SHOTS = process.env.FRIM_SHOTS_DIR || null;

let provider;
let scratch;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  scratch = mkdtempSync(join(tmpdir(), "frim-e2e-sessions-"));
});
after(async () => {
  await provider?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** The page as a person uses it: real clicks and keys through the driver. */
const newHome = (name) => keptHome(scratch, name);

function driver(app) {
  const s = (p) => `/session/${app.session}${p}`;
  const find = async (css) => (await app.wd("POST", s("/element"), { using: "css selector", value: css }))[ELEMENT];
  const exists = (css) => app.exec("return document.querySelector(arguments[0]) !== null", [css]);
  return {
    exists,
    waitFor: (css, ms = 20000) => waitFor(css, () => exists(css), ms),
    gone: (css, ms = 20000) => waitFor(`${css} to go`, async () => !(await exists(css)), ms),
    click: async (css) => app.wd("POST", s(`/element/${await find(css)}/click`), {}),
    type: async (css, text) => app.wd("POST", s(`/element/${await find(css)}/value`), { text }),
    texts: (css) => app.exec("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)", [css]),
    /** Clicks the first element matching `css` whose text contains `text`. */
    clickText: (css, text) =>
      app.exec(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
         if (!el) throw new Error("nothing " + arguments[0] + " with " + arguments[1]);
         el.scrollIntoView({ block: "nearest" }); el.click();`,
        [css, text],
      ),
    rightClickText: (css, text) =>
      app.exec(
        `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
         const r = el.getBoundingClientRect();
         el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: r.x + 10, clientY: r.y + 10 }));`,
        [css, text],
      ),
  };
}

/** Reloads the page and waits for the new one; scripts sent while the old one unloads fail. */
async function reload(app) {
  await app.exec("window.__beforeReload = true; location.reload();");
  await waitFor("the reloaded page", async () => {
    try {
      return await app.exec("return !window.__beforeReload && document.readyState === 'complete'");
    } catch {
      return false;
    }
  });
}

/**
 * Starts the program in `home`, puts these values into the page's storage and reloads until the
 * page has them (the page may write its own while it unloads).
 */
async function launch(home, storage, env = {}) {
  const app = await launchApp({ env: { HOME: home, XDG_CONFIG_HOME: join(home, ".config"), ...env } });
  try {
    for (let attempt = 0; Object.keys(storage).length > 0; attempt++) {
      await app.exec(`for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v);`, [storage]);
      // The reload may start a new web process that reads storage before the old one's writes
      // have reached it; no event tells when they have, so a retry gives them longer.
      if (attempt > 0) await sleep(150 * attempt);
      await reload(app);
      // The page stores its own full form of a value on start: compare what was given.
      const kept = await app.exec(
        `const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
         return Object.entries(arguments[0]).every(([k, v]) => {
           const want = JSON.parse(v);
           let have;
           try { have = JSON.parse(localStorage.getItem(k)); } catch { return false; }
           if (Array.isArray(want) || !want || typeof want !== "object") return same(want, have);
           return !!have && Object.entries(want).every(([f, x]) => same(x, have[f]));
         });`,
        [storage],
      );
      if (kept) break;
      if (attempt === 4)
        throw new Error(
          `stored values did not survive the reload: ${await app.exec("return JSON.stringify(Object.entries(localStorage))")}`,
        );
    }
    const page = driver(app);
    await page.waitFor(".frim-sidebar");
    return { app, page };
  } catch (error) {
    await app.close();
    throw error;
  }
}

const readFile = (path) => (existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : null);

/** Waits for the sessions file to satisfy `check`; answers the milliseconds it took. */
async function fileChange(path, check, timeoutMs = 5000) {
  const start = Date.now();
  await waitFor(
    `the sessions file to change`,
    () => {
      try {
        return check(readFile(path));
      } catch {
        return false;
      }
    },
    timeoutMs,
  );
  return Date.now() - start;
}

const settings = () =>
  JSON.stringify({
    agentProvider: "ollama",
    localModelEndpoint: `http://127.0.0.1:${provider.port}/v1`,
    soundEffects: false,
    theme: "dark",
  });

async function shot(app, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await app.screenshot(join(SHOTS, `${name}.png`));
}

test("sessions of an earlier run are in the sidebar after a restart, reopen with their steps, and pin, archive and rename reach the file within a second", async () => {
  const { home, sessionsFile } = newHome("restart");
  const ws = { id: "ws-e2e", name: "e2e-project", kind: "local", path: join(home, "project") };
  mkdirSync(ws.path);
  const steps = [{ id: "st-1", title: "Read the manifest", status: "done", expanded: true, tools: [] }];
  const earlier = [
    storedSession("s-one", {
      title: "First earlier session",
      workspace: ws,
      messages: [
        { id: "u1", role: "user", content: "Look at the manifest", timestamp: "Just now" },
        { id: "a1", role: "assistant", content: "The manifest is fine.", timestamp: "Now", steps },
      ],
    }),
    storedSession("s-two", { title: "Second earlier session", workspace: ws }),
  ];

  // The earlier run: it saves the list through its own command and ends.
  let { app } = await launch(home, {});
  try {
    const saved = await app.invoke("save_persisted_sessions", { data: JSON.stringify(earlier) });
    assert.equal(saved.ok, true, saved.error);
  } finally {
    await app.close();
  }

  let page;
  ({ app, page } = await launch(home, {
    "frim-desktop-settings-v1": settings(),
    "frim-workspaces-v1": JSON.stringify([ws]),
  }));
  try {
    await page.waitFor(".session-row[data-session-id='s-one']");
    assert.deepEqual(await page.texts(".session-title-text"), ["First earlier session", "Second earlier session"]);
    await page.click(".session-row[data-session-id='s-one']");
    await page.waitFor(".session-header-title");
    assert.deepEqual(await page.texts(".session-header-title"), ["First earlier session"]);
    await page.waitFor(".step-title");
    assert.deepEqual(await page.texts(".step-title"), ["Read the manifest"]);
    await shot(app, "e2e-sessions-restart");

    // pin from the header's menu
    await page.click("button[aria-label='Session actions']");
    await page.clickText(".popover-item", "Pin session");
    const pinMs = await fileChange(sessionsFile, (list) => list.find((s) => s.id === "s-one").pinned === true);

    // archive the other one from its menu
    await page.rightClickText(".session-row", "Second earlier session");
    await page.waitFor(".session-context-menu");
    await page.clickText(".session-context-menu .popover-item", "Archive session");
    const archiveMs = await fileChange(sessionsFile, (list) => list.find((s) => s.id === "s-two").archived === true);
    assert.deepEqual(await page.texts(".session-title-text"), ["First earlier session"]);

    // rename the open one
    await page.click("button[aria-label='Session actions']");
    await page.clickText(".popover-item", "Rename session");
    await page.waitFor(".modal-window input.frim-input");
    await app.exec(`const el = document.querySelector(".modal-window input.frim-input"); el.select();`);
    await page.type(".modal-window input.frim-input", "  Renamed in the real window  \uE007");
    const renameMs = await fileChange(
      sessionsFile,
      (list) => list.find((s) => s.id === "s-one").title === "Renamed in the real window",
    );
    assert.ok(pinMs < 1000, `pin reached the file after ${pinMs} ms`);
    assert.ok(archiveMs < 1000, `archive reached the file after ${archiveMs} ms`);
    assert.ok(renameMs < 1000, `rename reached the file after ${renameMs} ms`);
  } finally {
    await app.close();
  }
});

test("deleting the session of a running turn stops it: no tool runs, the workspace is unchanged, the session leaves the file", async () => {
  const { home, sessionsFile } = newHome("delete-running");
  const ws = { id: "ws-del", name: "del-project", kind: "local", path: join(home, "project") };
  mkdirSync(ws.path);
  writeFileSync(join(ws.path, "keep.txt"), "original\n");
  const { app, page } = await launch(home, {
    "frim-desktop-settings-v1": settings(),
    "frim-workspaces-v1": JSON.stringify([ws]),
  });
  try {
    assert.equal((await app.invoke("save_persisted_sessions", { data: JSON.stringify([]) })).ok, true);
    // A new session through the new-session view would run at once; a stored one lets the test
    // choose the prompt. Manual autonomy holds the file write at the approval card.
    await app.invoke("save_persisted_sessions", {
      data: JSON.stringify([
        storedSession("s-run", { title: "Doomed session", workspace: ws }),
        storedSession("s-keep", { title: "Kept session", workspace: ws }),
      ]),
    });
    await reload(app);
    await page.waitFor(".session-row[data-session-id='s-run']");
    await page.click(".session-row[data-session-id='s-run']");
    await page.waitFor("textarea.composer-textarea");
    await page.type("textarea.composer-textarea", '[[tool:create_file {"path":"made.txt","content":"written"}]]\uE007');
    await page.waitFor(".approval-card");
    const calls = (await (await fetch(`http://127.0.0.1:${provider.port}/__requests`)).json()).length;

    await page.click("button[aria-label='Session actions']");
    await page.clickText(".popover-item", "Delete session");
    await page.waitFor(".modal-window");
    await shot(app, "e2e-sessions-delete-running");
    await page.clickText(".modal-window button", "Delete Session");
    await page.gone(".approval-card");
    await page.waitFor(".session-header-title");
    assert.deepEqual(await page.texts(".session-header-title"), ["Kept session"]);
    await fileChange(sessionsFile, (list) => list.length === 1 && list[0].id === "s-keep");

    assert.deepEqual(readdirSync(ws.path), ["keep.txt"]);
    assert.equal(readFileSync(join(ws.path, "keep.txt"), "utf8"), "original\n");
    const after = (await (await fetch(`http://127.0.0.1:${provider.port}/__requests`)).json()).length;
    assert.equal(after, calls, "no model call after the delete");
  } finally {
    await app.close();
  }
});

test("two stored sessions sharing an id are two rows: each opens and takes prompts as itself, and deleting one keeps the other", async () => {
  const { home, sessionsFile } = newHome("twins");
  const ws = { id: "ws-twins", name: "twins-project", kind: "local", path: join(home, "project") };
  mkdirSync(ws.path);
  const twin = (title) =>
    storedSession("s-twin", {
      title,
      workspace: ws,
      messages: [{ id: `m-${title}`, role: "user", content: `Earlier prompt of ${title}`, timestamp: "1d" }],
    });
  const { app, page } = await launch(home, {
    "frim-desktop-settings-v1": settings(),
    "frim-workspaces-v1": JSON.stringify([ws]),
  });
  try {
    await app.invoke("save_persisted_sessions", { data: JSON.stringify([twin("First twin"), twin("Second twin")]) });
    await reload(app);
    await page.waitFor(".session-row");
    await waitFor("both rows", async () => (await page.texts(".session-row")).length === 2);
    await page.clickText(".session-row", "Second twin");
    await page.waitFor(".session-header-title");
    assert.deepEqual(await page.texts(".session-header-title"), ["Second twin"]);
    const pane = () => app.exec("return document.querySelector('.agent-pane')?.textContent ?? ''");
    await waitFor("the second twin's conversation", async () =>
      (await pane()).includes("Earlier prompt of Second twin"),
    );
    assert.ok(!(await pane()).includes("Earlier prompt of First twin"));
    await page.type("textarea.composer-textarea", "To the second twin\uE007");
    await fileChange(sessionsFile, (list) =>
      list.some((s) => s.title === "Second twin" && s.messages.some((m) => m.content === "To the second twin")),
    );
    const file = readFile(sessionsFile);
    assert.equal(new Set(file.map((s) => s.id)).size, 2, "each kept under an id of its own");
    assert.ok(!file.find((s) => s.title === "First twin").messages.some((m) => m.content === "To the second twin"));

    await page.waitFor("button[title='Copy response']");
    await page.click("button[aria-label='Session actions']");
    await page.clickText(".popover-item", "Delete session");
    await page.waitFor(".modal-window");
    await page.clickText(".modal-window button", "Delete Session");
    await fileChange(sessionsFile, (list) => list.length === 1 && list[0].title === "First twin");
    assert.deepEqual(
      (await page.texts(".session-row")).map((t) => t.includes("First twin")),
      [true],
    );
  } finally {
    await app.close();
  }
});

test("the editor button runs `code` with the workspace path", async () => {
  const { home } = newHome("editor");
  const bin = join(home, "bin");
  mkdirSync(bin);
  const record = join(home, "code-args.txt");
  // written whole, then moved into place: the test reads the record as soon as it is there
  writeFileSync(
    join(bin, "code"),
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${record}.part' && mv '${record}.part' '${record}'\n`,
  );
  chmodSync(join(bin, "code"), 0o755);
  const ws = { id: "ws-ed", name: "ed-project", kind: "local", path: join(home, "project") };
  mkdirSync(ws.path);
  const { app, page } = await launch(
    home,
    { "frim-desktop-settings-v1": settings(), "frim-workspaces-v1": JSON.stringify([ws]) },
    { PATH: `${bin}:${process.env.PATH}` },
  );
  try {
    await app.invoke("save_persisted_sessions", {
      data: JSON.stringify([storedSession("s-ed", { title: "Editor session", workspace: ws })]),
    });
    await reload(app);
    await page.waitFor(".session-row[data-session-id='s-ed']");
    await page.click(".session-row[data-session-id='s-ed']");
    await page.click("button[aria-label='Open in VS Code']");
    await waitFor("the stub editor", () => existsSync(record));
    assert.equal(readFileSync(record, "utf8").trim().split("\n").at(-1), ws.path);
    await page.waitFor(".toast-card");
    assert.ok((await page.texts(".toast-card .toast-title")).includes("Launched VS Code"));
  } finally {
    await app.close();
  }
});

test("the add-MCP dialog probes a real MCP server: pending, then connected with its tools; a missing command is an error with a warning toast", async () => {
  assert.ok(existsSync(MCP_SERVER), `the MCP server of the network tests is installed (${MCP_SERVER})`);
  const { home } = newHome("mcp");
  const { app, page } = await launch(home, { "frim-desktop-settings-v1": settings() });
  try {
    await app.exec(
      `window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true, bubbles: true, cancelable: true }));`,
    );
    await page.waitFor("button[data-settings-tab='connectors']");
    await page.click("button[data-settings-tab='connectors']");
    // Every status the newest server row shows, in order, from before the add.
    await app.exec(`
      window.__statuses = [];
      const record = () => {
        const rows = document.querySelectorAll("[data-mcp-server]");
        const text = rows.length ? rows[rows.length - 1].textContent : "";
        if (window.__statuses.at(-1) !== text) window.__statuses.push(text);
      };
      new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true });`);

    const add = async (name, command) => {
      await page.clickText("button", "Add MCP Server");
      await page.waitFor(".modal-window[aria-label='Add MCP Server']");
      const box = ".modal-window[aria-label='Add MCP Server'] input[placeholder='e.g. filesystem-local']";
      await page.type(box, name);
      await app.exec(
        `document.querySelectorAll(".modal-window[aria-label='Add MCP Server'] input.frim-input")[1].select();`,
      );
      await page.type(".modal-window[aria-label='Add MCP Server'] input.frim-input:not([placeholder])", command);
      await shot(app, `e2e-sessions-add-mcp-${name}`);
      await page.clickText(".modal-window[aria-label='Add MCP Server'] button", "Connect Server");
      await page.gone(".modal-window[aria-label='Add MCP Server']");
    };

    await add("everything", `${MCP_SERVER} stdio`);
    await waitFor(
      "the probe's answer",
      async () => (await app.exec("return window.__statuses.at(-1)")).includes("handshake verified"),
      60000,
    );
    const statuses = await app.exec("return window.__statuses.filter((t) => t.includes('everything'))");
    const pending = statuses.findIndex((t) => t.includes("handshake pending"));
    const verified = statuses.findIndex((t) => /handshake verified · [1-9]\d* tools/.test(t));
    assert.ok(pending >= 0 && verified > pending, `pending, then verified: ${JSON.stringify(statuses)}`);
    assert.ok(
      !statuses.slice(0, verified).some((t) => t.includes("handshake verified")),
      "not verified before the answer",
    );
    await page.waitFor(".toast-card.success");
    assert.ok((await page.texts(".toast-card .toast-title")).includes("MCP verified: everything"));

    await add("missing", join(home, "no-such-mcp-server"));
    await waitFor(
      "the failed probe",
      async () => (await app.exec("return window.__statuses.at(-1)")).includes("probe failed"),
      30000,
    );
    await page.waitFor(".toast-card.warning");
    assert.ok((await page.texts(".toast-card .toast-title")).includes("MCP probe warning: missing"));
    await shot(app, "e2e-sessions-add-mcp-result");
  } finally {
    await app.close();
  }
});
