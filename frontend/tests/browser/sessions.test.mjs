// The sidebar, session header, command palette, session menu and session dialogs in headless
// Chromium, outside the desktop shell: the stored sessions come from local storage.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, openApp, shot as rawShot, startSite } from "./support.mjs";

let site;
let browser;

before(async () => {
  site = await startSite();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

const workspaces = [
  { id: "ws-api", name: "billing-api", kind: "local", path: "/home/user/billing-api" },
  { id: "ws-web", name: "web", kind: "cloud", path: "/home/user/web" },
];

function session(id, title, workspaceId, workspaceName, fields = {}) {
  return {
    id,
    title,
    workspaceId,
    workspaceName,
    workspaceKind: "local",
    branch: "main",
    status: "idle",
    updatedLabel: "1d",
    modelId: "velmar-1.5",
    reasoning: "medium",
    autonomy: "medium",
    specMode: false,
    tokensUsed: 1234,
    costUsd: 0.5,
    durationLabel: "12s",
    files: [],
    diffComments: [],
    designComments: [],
    messages: [{ id: `m-${id}`, role: "user", content: `First prompt of ${title}`, timestamp: "Just now" }],
    ...fields,
  };
}

function bare(id, title, workspaceId, workspaceName) {
  const s = session(id, title, workspaceId, workspaceName);
  delete s.tokensUsed;
  delete s.costUsd;
  delete s.durationLabel;
  return s;
}

const seeded = () => [
  session("s-rev", "Fix login redirect", "ws-api", "billing-api", { status: "needs_review", updatedLabel: "2h" }),
  session("s-done", "Docs pass", "ws-web", "web", { status: "completed", pinned: true, updatedLabel: "3h" }),
  session("s-cache", "Refactor cache layer", "ws-api", "billing-api", { status: "completed", updatedLabel: "5h" }),
  session("s-home", "Scratch notes", "home", "Home", { updatedLabel: "6h" }),
  session("s-arch", "Old spike", "ws-web", "web", { archived: true, updatedLabel: "9d" }),
  bare("s-bare", "Imported without counters", "ws-web", "web"),
];

async function open(options = {}) {
  const sessions = options.sessions ?? seeded();
  const app = await openApp(browser, site, {
    viewport: options.viewport,
    settings: options.settings,
    storage: { "frim-sessions-v1": JSON.stringify(sessions), "frim-workspaces-v1": JSON.stringify(workspaces) },
  });
  await app.page.waitForSelector(".session-row");
  return app;
}

const groups = (page) =>
  page.$$eval(".sidebar-scroll .workspace-group", (els) =>
    els.map((g) => [
      (g.querySelector(".sidebar-group-name, .sidebar-pinned-heading")?.textContent ?? "").trim(),
      [...g.querySelectorAll(".session-title-text")].map((t) => t.textContent),
    ]),
  );
/** A screenshot once the pop-overs' fade-in has finished (endless pulses aside). */
async function shot(page, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
  return rawShot(page, name);
}

const toastTitles = (page) => page.$$eval(".toast-card .toast-title", (els) => els.map((e) => e.textContent));
const row = (page, title) => page.locator(".session-row", { hasText: title });

async function pickFilter(page, label) {
  await page.click("button[aria-label='Filter and group sessions']");
  await page.click(`.frim-popover .popover-item:has-text('${label}')`);
}

describe("sidebar", () => {
  it("groups stored sessions by workspace, status and recency; filters; folds a workspace", async () => {
    for (const theme of ["dark", "light"]) {
      const { page, context, errors } = await open({ settings: { theme } });
      try {
        assert.deepEqual(await groups(page), [
          ["Pinned", ["Docs pass"]],
          ["Home", ["Scratch notes"]],
          ["billing-api", ["Fix login redirect", "Refactor cache layer"]],
          ["web", ["Imported without counters"]],
        ]);
        // a session waiting for review shows a still dot; a pinned one its pin
        assert.equal(await row(page, "Fix login redirect").locator(".orange-dot:not(.pulsing)").count(), 1);
        assert.equal(await row(page, "Docs pass").locator("svg[aria-label='Pinned']").count(), 1);
        await shot(page, `sessions-sidebar-workspace-${theme}`);

        await pickFilter(page, "Status");
        assert.deepEqual(await groups(page), [
          ["Pinned", ["Docs pass"]],
          ["Needs Review", ["Fix login redirect"]],
          ["Completed", ["Refactor cache layer"]],
          ["Idle", ["Scratch notes", "Imported without counters"]],
        ]);
        await shot(page, `sessions-sidebar-status-${theme}`);

        await pickFilter(page, "Most Recent");
        assert.deepEqual(await groups(page), [
          ["Pinned", ["Docs pass"]],
          [
            "Recent Sessions",
            ["Fix login redirect", "Refactor cache layer", "Scratch notes", "Imported without counters"],
          ],
        ]);
        await page.click("button[aria-label='Filter and group sessions']");
        await page.waitForSelector(".frim-popover");
        await shot(page, `sessions-sidebar-recent-popover-${theme}`);
        await page.click(".frim-popover .popover-item:has-text('Archived')");
        assert.equal(await page.textContent(".sidebar-section-header > span"), "Sessions · archived");
        assert.deepEqual(await groups(page), [["Recent Sessions", ["Old spike"]]]);

        await pickFilter(page, "Running");
        await pickFilter(page, "Workspace");
        assert.deepEqual(await groups(page), [
          ["billing-api", []],
          ["web", []],
        ]);
        assert.equal(await page.textContent(".sidebar-empty"), "No matching sessions.");
        await shot(page, `sessions-sidebar-running-empty-${theme}`);

        await pickFilter(page, "All Sessions");
        await page.click(".workspace-group-header:has-text('billing-api')");
        assert.equal(await row(page, "Refactor cache layer").count(), 0);
        await page.click(".workspace-group-header:has-text('Home')"); // does not fold
        assert.equal(await row(page, "Scratch notes").count(), 1);
        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("frim-workspaces-v1")));
        assert.equal(stored.find((w) => w.id === "ws-api").collapsed, true);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("draws only the rows near the visible part of a long history, and reaches its end by scrolling", async () => {
    const many = Array.from({ length: 2000 }, (_, i) =>
      session(`n${i}`, `Session number ${i}`, i % 2 ? "ws-api" : "ws-web", i % 2 ? "billing-api" : "web", {
        updatedLabel: `${i}m`,
      }),
    );
    const { page, context, errors } = await open({ sessions: many });
    try {
      const drawn = await page.locator(".session-row").count();
      assert.ok(drawn > 10 && drawn < 120, `${drawn} rows in the document`);
      assert.deepEqual(
        await page.$$eval(".workspace-group-header .sidebar-group-count", (els) => els.map((e) => e.textContent)),
        ["1000", "1000"],
      );
      await page.$eval(".sidebar-scroll", (el) => (el.scrollTop = el.scrollHeight));
      await row(page, "Session number 1998").click();
      await page.waitForSelector(".session-header-title:has-text('Session number 1998')");
      // the last row sits right above the end of the list: the heights the list is laid out by hold
      const gap = await page.evaluate(() => {
        const list = document.querySelector(".sidebar-scroll");
        const last = [...document.querySelectorAll(".session-row")].find((r) =>
          r.textContent.includes("Session number 1998"),
        );
        return list.getBoundingClientRect().bottom - last.getBoundingClientRect().bottom;
      });
      assert.ok(gap >= 0 && gap < 40, `last row ${gap} px above the list's end`);
      await shot(page, "sessions-sidebar-long-end-dark");
      // the compact density makes rows shorter: the list is laid out by the new height
      const slots = async () => {
        const handle = await page.waitForFunction(() => {
          const rowEl = /** @type {HTMLElement | null} */ (document.querySelector(".sidebar-row-slot .session-row"));
          const slot = rowEl?.closest(".sidebar-row-slot");
          return rowEl && slot
            ? {
                slot: slot.getBoundingClientRect().height,
                row: rowEl.offsetHeight + (parseFloat(getComputedStyle(rowEl).marginTop) || 0),
              }
            : null;
        });
        return /** @type {{ slot: number, row: number }} */ (await handle.jsonValue());
      };
      const normal = await slots();
      assert.equal(normal.slot, normal.row);
      await page.evaluate(() => document.documentElement.setAttribute("data-compact", "true"));
      await page.waitForFunction(
        (h) =>
          document
            .querySelector(".sidebar-row-slot .session-row")
            ?.closest(".sidebar-row-slot")
            ?.getBoundingClientRect().height !== h,
        normal.slot,
      );
      const compact = await slots();
      assert.equal(compact.slot, compact.row);
      assert.ok(compact.row < normal.row, `${compact.row} px rows against ${normal.row} px`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("scrolls a long history on reused row elements, every visible row in place and up to date", async () => {
    const many = Array.from({ length: 2000 }, (_, i) =>
      session(`n${i}`, `Session number ${i}`, i < 1200 ? "ws-api" : "ws-web", i < 1200 ? "billing-api" : "web", {
        updatedLabel: `${i}m`,
      }),
    );
    const { page, context, errors } = await open({ sessions: many });
    try {
      // the first row has the keyboard focus; once its element shows another session, it must not
      await row(page, "Session number 0").focus();
      const { problems, elements } = await page.evaluate(async () => {
        const list = document.querySelector(".sidebar-scroll");
        const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const found = [];
        const seen = new Set();
        const steps = [450, 450, 31, 7, 900, 450, 2000, 450];
        for (let i = 0; list.scrollTop + list.clientHeight < list.scrollHeight - 1; i++) {
          list.scrollTop += steps[i % steps.length];
          await frame();
          const box = list.getBoundingClientRect();
          for (const group of /** @type {NodeListOf<HTMLElement>} */ (list.querySelectorAll(".workspace-group"))) {
            const rows = [.../** @type {NodeListOf<HTMLElement>} */ (group.querySelectorAll(".session-row"))]
              .map((r) => ({ r, rect: r.getBoundingClientRect() }))
              .sort((a, b) => a.rect.top - b.rect.top);
            for (const [k, { r, rect }] of rows.entries()) {
              seen.add(r);
              const n = Number(r.dataset.sessionId.slice(1));
              if (
                r.querySelector(".session-title-text").textContent !== `Session number ${n}` ||
                !r.title.startsWith(`Session number ${n} `)
              )
                found.push(`row ${r.dataset.sessionId} shows ${r.textContent}`);
              if (
                k > 0 &&
                (Number(rows[k - 1].r.dataset.sessionId.slice(1)) !== n - 1 ||
                  Math.abs(rows[k - 1].rect.bottom + 1 - rect.top) > 0.5)
              )
                found.push(`row ${n} does not follow row ${rows[k - 1].r.dataset.sessionId} at ${list.scrollTop}`);
            }
            const visible = rows.filter(({ rect }) => rect.bottom > box.top && rect.top < box.bottom);
            const area = group.querySelector(".sidebar-group-rows").getBoundingClientRect();
            const want = Math.max(0, Math.min(box.bottom, area.bottom) - Math.max(box.top, area.top));
            const covered =
              visible.length === 0
                ? 0
                : Math.min(box.bottom, visible.at(-1).rect.bottom) - Math.max(box.top, visible[0].rect.top - 1);
            if (want - covered > 1)
              found.push(`${Math.round(want - covered)} px of ${group.dataset.groupId} blank at ${list.scrollTop}`);
          }
        }
        const active = /** @type {HTMLElement | null} */ (document.activeElement);
        if (active?.classList.contains("session-row")) found.push(`focus left on ${active.dataset.sessionId}`);
        return { problems: found, elements: seen.size };
      });
      assert.deepEqual(problems, []);
      // 2,000 rows went by on a few windows' worth of elements (a row per session would be 2,000)
      assert.ok(elements < 300, `${elements} row elements used while scrolling`);
      await page.keyboard.press("Enter");
      assert.equal(await page.locator(".session-header-title").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("steps on with Tab when the keys come faster than the list is redrawn", async () => {
    const many = Array.from({ length: 600 }, (_, i) =>
      session(`n${i}`, `Session number ${i}`, "ws-api", "billing-api", { updatedLabel: `${i}m` }),
    );
    const { page, context, errors } = await open({ sessions: many, viewport: { width: 1200, height: 500 } });
    try {
      await page.locator(".session-row[data-session-id='n0']").focus();
      // sixty steps in one task: no frame, and so no scroll event, comes between them
      const ids = await page.evaluate(() => {
        const seen = [];
        for (let i = 0; i < 60; i++) {
          document.activeElement?.dispatchEvent(
            new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }),
          );
          seen.push(/** @type {HTMLElement | null} */ (document.activeElement)?.dataset.sessionId);
        }
        return seen;
      });
      assert.deepEqual(
        ids,
        Array.from({ length: 60 }, (_, i) => `n${i + 1}`),
      );
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("steps through a scrolled long history with Tab in the order on screen, the focus staying on its session", async () => {
    const many = Array.from({ length: 600 }, (_, i) =>
      session(`n${i}`, `Session number ${i}`, "ws-api", "billing-api", { updatedLabel: `${i}m` }),
    );
    const { page, context, errors } = await open({ sessions: many, viewport: { width: 1200, height: 500 } });
    try {
      // halfway down, the elements' order in the document has turned round against the screen
      await page.$eval(".sidebar-scroll", (el) => (el.scrollTop = 4321));
      await page.waitForFunction(() =>
        [.../** @type {NodeListOf<HTMLElement>} */ (document.querySelectorAll(".session-row"))].some(
          (r) => r.dataset.sessionId === "n140",
        ),
      );
      await page.locator(".session-row[data-session-id='n140']").focus();
      const focusedId = () =>
        page.evaluate(() => {
          const active = /** @type {HTMLElement | null} */ (document.activeElement);
          return active?.dataset.sessionId ?? active?.textContent;
        });
      // further than one set of row elements reaches, so the steps cross where their order wraps
      for (let n = 141; n <= 200; n++) {
        await page.keyboard.press("Tab");
        assert.equal(await focusedId(), `n${n}`);
      }
      for (let n = 199; n >= 160; n--) {
        await page.keyboard.press("Shift+Tab");
        assert.equal(await focusedId(), `n${n}`);
      }
      await page.keyboard.press("Enter");
      await page.waitForSelector(".session-header-title:has-text('Session number 160')");
      // scrolled away and back, the selected row shows its highlight at once, without a fade
      const fading = await page.evaluate(async () => {
        const list = /** @type {HTMLElement} */ (document.querySelector(".sidebar-scroll"));
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        const selected = async (shown) => {
          for (let n = 0; n < 300; n++) {
            const row = document.querySelector(".session-row.selected");
            if (!!row === shown) return row;
            await frame();
          }
          throw new Error(`the selected row is ${shown ? "still missing" : "still drawn"} at ${list.scrollTop}`);
        };
        list.scrollTop = 0;
        await selected(false);
        list.scrollTop = 4900; // session 160 in view
        const row = await selected(true);
        return row.getAnimations().map((a) => /** @type {CSSTransition} */ (a).transitionProperty);
      });
      assert.deepEqual(fading, []);
      // past the first row, Shift+Tab reaches the group's heading
      await page.$eval(".sidebar-scroll", (el) => (el.scrollTop = 0));
      await page.locator(".session-row[data-session-id='n1']").focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.className), "workspace-group-header");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("opens a session, pins it from the header with a toast, and from the menu without one", async () => {
    const { page, context } = await open();
    try {
      await row(page, "Refactor cache layer").click();
      await page.waitForSelector(".session-header-title:has-text('Refactor cache layer')");
      assert.match(await row(page, "Refactor cache layer").getAttribute("class"), /selected/);
      await page.waitForSelector(".user-bubble:has-text('First prompt of Refactor cache layer')");

      await page.click("button[aria-label='Session actions']");
      await shot(page, "sessions-header-actions-dark");
      await page.click(".popover-item:has-text('Pin session')");
      await page.waitForSelector(".toast-card:has-text('Pinned session')");
      assert.deepEqual((await groups(page))[0], ["Pinned", ["Docs pass", "Refactor cache layer"]]);

      await row(page, "Docs pass").click({ button: "right" });
      await page.waitForSelector(".session-context-menu");
      await shot(page, "sessions-context-menu-dark");
      await page.click(".session-context-menu .popover-item:has-text('Unpin')");
      await page.waitForSelector(".session-context-menu", { state: "detached" });
      assert.deepEqual((await groups(page))[0], ["Pinned", ["Refactor cache layer"]]);
      assert.deepEqual(await toastTitles(page), ["Pinned session"]);
    } finally {
      await context.close();
    }
  });

  it("renames: surrounding spaces are dropped, a name of only spaces cannot be saved", async () => {
    const { page, context } = await open();
    try {
      await row(page, "Scratch notes").click({ button: "right" });
      await page.click(".session-context-menu .popover-item:has-text('Rename')");
      const box = page.locator(".modal-window input.frim-input");
      assert.equal(await box.inputValue(), "Scratch notes");
      assert.ok(await box.evaluate((el) => el === document.activeElement));
      await box.fill("    ");
      assert.equal(await page.isDisabled("button:has-text('Save Name')"), true);
      await box.press("Enter");
      assert.equal(await page.locator(".modal-window").count(), 1);
      await shot(page, "sessions-rename-empty-dark");
      await box.fill("  Release notes  ");
      await box.press("Enter");
      await page.waitForSelector(".modal-window", { state: "detached" });
      await page.waitForSelector(".toast-card:has-text('Session renamed')");
      assert.equal(await row(page, "Release notes").count(), 1);
      await page.waitForFunction(() =>
        JSON.parse(localStorage.getItem("frim-sessions-v1") ?? "[]").some(
          (s) => s.id === "s-home" && s.title === "Release notes",
        ),
      );
    } finally {
      await context.close();
    }
  });

  it("deletes the active session (the first remaining opens) and the last one (the new-session view)", async () => {
    const { page, context } = await open({
      sessions: [
        session("a", "Alpha task", "ws-api", "billing-api"),
        session("b", "Beta task", "ws-api", "billing-api"),
      ],
    });
    try {
      await row(page, "Beta task").click();
      await page.click("button[aria-label='Session actions']");
      await page.click(".popover-item:has-text('Delete session')");
      await page.waitForSelector(".modal-window:has-text('Delete Session?')");
      assert.match(
        await page.textContent(".modal-window .dialog-text"),
        /This permanently removes Beta task and its local transcript/,
      );
      await shot(page, "sessions-delete-dark");
      await page.click("button:has-text('Delete Session')");
      await page.waitForSelector(".session-header-title:has-text('Alpha task')");
      assert.equal(await row(page, "Beta task").count(), 0);
      assert.deepEqual(await toastTitles(page), ["Session deleted"]);

      await page.click("button[aria-label='Session actions']");
      await page.click(".popover-item:has-text('Delete session')");
      await page.click("button:has-text('Delete Session')");
      await page.waitForSelector("h1:has-text('What would you like to work on?')");
      assert.equal(await page.locator(".session-row").count(), 0);
      await page.waitForFunction(() => localStorage.getItem("frim-sessions-v1") === "[]");
    } finally {
      await context.close();
    }
  });

  it("keeps the session menu inside the window when opened near its bottom-right corner", async () => {
    const { page, context } = await open();
    try {
      await row(page, "Docs pass").dispatchEvent("contextmenu", { clientX: 1195, clientY: 795, button: 2 });
      const box = await page.locator(".session-context-menu").boundingBox();
      assert.ok(box.x + box.width <= 1200 && box.x <= 1200 - 210, `left ${box.x}`);
      assert.ok(box.y + box.height <= 800 && box.y <= 800 - 230, `top ${box.y}`);
      await page.mouse.click(600, 300);
      await page.waitForSelector(".session-context-menu", { state: "detached" });
    } finally {
      await context.close();
    }
  });

  it("opens the info pop-over of a session stored without counters", async () => {
    for (const theme of ["dark", "light"]) {
      const { page, context, errors } = await open({ settings: { theme } });
      try {
        await row(page, "Imported without counters").click();
        await page.click("button[aria-label='Session info']");
        const text = await page.textContent(".frim-popover[aria-label='Session Metadata']");
        assert.match(text, /Context Tokens0 \/ 200K/);
        assert.match(text, /Session Cost\$0\.00/);
        assert.match(text, /Elapsed Time0s/);
        assert.equal(await page.locator("[data-pane-error], .pane-error").count(), 0);
        await shot(page, `sessions-header-info-${theme}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });
});

describe("command palette", () => {
  it("finds a session by its subtitle, opens it with Enter, and reopens with the whole list", async () => {
    for (const theme of ["dark", "light"]) {
      const { page, context } = await open({ settings: { theme } });
      try {
        await page.click(".sidebar-action-btn:has-text('Search')");
        const input = page.locator("[data-command-palette-v2] input");
        assert.ok(await input.evaluate((el) => el === document.activeElement));
        const all = await page.locator("[data-command-palette-v2] .popover-item").count();
        assert.equal(all, 7 + 5);
        await shot(page, `sessions-palette-${theme}`);
        await input.fill("web · ");
        assert.deepEqual(
          await page.$$eval("[data-command-palette-v2] .popover-item .palette-item-label", (els) =>
            els.map((e) => e.textContent),
          ),
          ["Docs pass", "Imported without counters"],
        );
        await page.keyboard.press("ArrowUp");
        await page.keyboard.press("Enter");
        await page.waitForSelector("[data-command-palette-v2]", { state: "detached" });
        await page.waitForSelector(".session-header-title:has-text('Imported without counters')");

        await page.keyboard.press("Control+k");
        await input.fill("zzz");
        await page.waitForSelector("text=No matching sessions or commands.");
        await page.keyboard.press("Enter"); // nothing to run: stays open
        assert.equal(await page.locator("[data-command-palette-v2]").count(), 1);
        await page.keyboard.press("Escape");
        await page.keyboard.press("Control+k");
        assert.equal(await input.inputValue(), "");
        assert.equal(await page.locator("[data-command-palette-v2] .popover-item").count(), all);
        assert.equal(
          await page.getAttribute("[data-command-palette-v2] .popover-item.selected", "data-item-id"),
          "act-new",
        );
        await page.keyboard.press("Escape");
      } finally {
        await context.close();
      }
    }
  });

  it("Esc in the palette's field closes the palette and leaves a running turn alone", async () => {
    const { page, context } = await open();
    try {
      site.hold(4000);
      await row(page, "Docs pass").click();
      await page.fill("textarea.composer-textarea", "slow one");
      await page.keyboard.press("Enter");
      await page.waitForSelector(".composer-submit-btn.stopping");
      await page.keyboard.press("Control+k");
      await page.keyboard.press("Escape");
      await page.waitForSelector("[data-command-palette-v2]", { state: "detached" });
      assert.equal(await page.locator(".composer-submit-btn.stopping").count(), 1);
      assert.ok(!(await toastTitles(page)).includes("Agent stopped"));
    } finally {
      site.hold(0);
      await context.close();
    }
  });
});

describe("dialogs", () => {
  it("adds an MCP server from the settings window; the dialog keeps transport and command for the next one", async () => {
    for (const theme of ["dark", "light"]) {
      const { page, context, errors } = await openApp(browser, site, { shell: true, settings: { theme } });
      try {
        await page.keyboard.press("Control+,");
        await page.click("button[data-settings-tab='connectors']");
        await page.click("button:has-text('Add MCP Server')");
        const dialog = page.locator(".modal-window[aria-label='Add MCP Server']");
        const [name, command] = [dialog.locator("input").nth(0), dialog.locator("input").nth(1)];
        assert.equal(await command.inputValue(), "npx -y @modelcontextprotocol/server-filesystem .");
        assert.equal(await dialog.locator("button:has-text('Connect Server')").isDisabled(), true);
        await name.fill("  local-fs  ");
        await dialog.locator("select").selectOption("http");
        await command.fill(" http://127.0.0.1:9/mcp ");
        await shot(page, `sessions-add-mcp-${theme}`);
        await dialog.locator("button:has-text('Connect Server')").click();
        await page.waitForSelector(".toast-card:has-text('MCP verified: local-fs')");
        const probe = await page.evaluate(() =>
          window.__shellLog.filter((e) => e.cmd === "mcp_probe_server").map((e) => e.args),
        );
        assert.deepEqual(probe, [{ transport: "http", command: "http://127.0.0.1:9/mcp" }]);
        await page.click("button:has-text('Add MCP Server')");
        assert.deepEqual(
          [await name.inputValue(), await dialog.locator("select").inputValue(), await command.inputValue()],
          ["", "http", " http://127.0.0.1:9/mcp "],
        );
        // Esc takes the settings window first (the window's fixed order), then the dialog
        await page.keyboard.press("Escape");
        await page.waitForSelector("[role=dialog][aria-label=Settings]", { state: "detached" });
        assert.equal(await dialog.count(), 1);
        await page.keyboard.press("Escape");
        await page.waitForSelector(".modal-window[aria-label='Add MCP Server']", { state: "detached" });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("draws the header's menus, the session menu and the session dialogs in both themes", async () => {
    for (const theme of ["dark", "light"]) {
      const { page, context, errors } = await open({ settings: { theme } });
      try {
        await row(page, "Fix login redirect").click();
        await page.click("button[aria-label='Session actions']");
        assert.deepEqual(await page.$$eval(".frim-popover [role=menuitem]", (els) => els.map((e) => e.textContent)), [
          "Rename session",
          "Pin session",
          "Copy session link",
          "Archive session",
          "Delete session",
        ]);
        await shot(page, `sessions-header-actions-${theme}`);
        await page.click("button[aria-label='Session info']");
        assert.equal(await page.locator("[role=menu]").count(), 0, "the info pop-over closes the actions menu");
        await shot(page, `sessions-header-info-open-${theme}`);
        await page.click("button[aria-label='Session info']");

        await row(page, "Docs pass").click({ button: "right" });
        await page.waitForSelector(".session-context-menu");
        await shot(page, `sessions-context-menu-${theme}`);
        await page.click(".session-context-menu .popover-item:has-text('Rename')");
        await page.waitForSelector(".modal-window[aria-label='Rename Session']");
        await shot(page, `sessions-rename-${theme}`);
        await page.keyboard.press("Escape");
        await page.waitForSelector(".modal-window", { state: "detached" });

        await page.click("button[aria-label='Session actions']");
        await page.click(".popover-item:has-text('Delete session')");
        await page.waitForSelector(".modal-window[aria-label='Delete Session?']");
        await shot(page, `sessions-delete-${theme}`);
        await page.click(".modal-window button:has-text('Cancel')");
        await page.waitForSelector(".modal-window", { state: "detached" });
        assert.equal(await row(page, "Fix login redirect").count(), 1);

        await page.click("button[title*='shortcuts' i]");
        await page.waitForSelector(".modal-window[aria-label='Keyboard Shortcuts']");
        await shot(page, `sessions-shortcuts-${theme}`);
        await page.mouse.click(5, 5); // the backdrop
        await page.waitForSelector(".modal-window", { state: "detached" });
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("shows the shortcuts table from the composer's help button; Esc closes it", async () => {
    const { page, context } = await open();
    try {
      await page.keyboard.press("Control+n");
      await page.click("button[title*='shortcuts' i], button:has-text('Shortcuts')");
      await page.waitForSelector(".modal-window:has-text('Keyboard Shortcuts')");
      const rows = await page.$$eval(".dialog-shortcut-row", (els) =>
        els.map((e) => [e.firstChild.textContent, e.lastChild.textContent]),
      );
      assert.equal(rows.length, 9);
      assert.deepEqual(rows[0], ["Open command palette & session search", "Ctrl+K"]);
      await shot(page, "sessions-shortcuts-dark");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".modal-window", { state: "detached" });
    } finally {
      await context.close();
    }
  });
});
