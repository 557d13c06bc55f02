// The real program under Xvfb at its first size: where a few panels stand and how wide they
// are, measured in the real window (the style sheets' order decides these, which only a real
// page shows). The command palette stands 9 % of the window's height from the top, the session
// header's actions menu is 196 px wide, the sidebar's filter pop-over 205 px, the session menu
// 196 px, and the new-session view's worktree pill ends its first row at the right.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { sleep, waitFor } from "./harness.mjs";
import { launchWithSettings } from "./page.mjs";
import { missingTools } from "./workbench-support.mjs";

const skip = missingTools();

describe("where panels stand", { skip }, () => {
  let app;
  let page;

  before(async () => {
    ({ app, page } = await launchWithSettings({ soundEffects: false }));
  });

  after(async () => {
    await app?.close();
  });

  const rect = (css) =>
    app.exec(
      `const e = document.querySelector(arguments[0]); if (!e) return null;
       const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width };`,
      [css],
    );
  const escape = () =>
    app.exec(`document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);

  it("puts the worktree pill at the right end of the first row of workspace pills", async () => {
    await page.waitFor("h1.new-session-heading");
    const group = await rect("[role=group][aria-label=Workspace]");
    const pill = await rect("button[title='Isolate changes in a dedicated Git worktree']");
    const home = await rect("button[title='Run in home directory (no project folder)']");
    assert.ok(Math.abs(pill.right - group.right) <= 1, `the pill ends the row: ${JSON.stringify({ pill, group })}`);
    assert.ok(Math.abs(pill.top - home.top) <= 1, `the pill is on the first row: ${JSON.stringify({ pill, home })}`);
  });

  it("stands the command palette 9 % of the window's height from the top", async () => {
    await app.exec(
      `[...document.querySelectorAll(".sidebar-action-btn")].find((b) => b.textContent.includes("Search")).click();`,
    );
    await page.waitFor("[data-command-palette-v2] .modal-window");
    await sleep(400); // past its fade-in, which scales it
    const top = (await rect("[data-command-palette-v2] .modal-window")).top;
    const height = await app.exec("return window.innerHeight");
    assert.ok(Math.abs(top - 0.09 * height) <= 1, `top ${top} for a window ${height} px high`);
    await escape();
    await waitFor("the palette closed", async () => (await rect("[data-command-palette-v2]")) === null);
  });

  it("makes the filter pop-over 205 px, the actions menu and the session menu 196 px wide", async () => {
    await app.exec(`document.querySelector(".session-row").click();`);
    const click = (css) => app.exec("document.querySelector(arguments[0]).click()", [css]);
    await page.waitFor("button[aria-label='Session actions']");
    await click("button[aria-label='Session actions']");
    await page.waitFor("[role=menu][aria-label='Session actions']");
    await sleep(300); // past the fade-in, which scales what it shows
    assert.equal((await rect("[role=menu][aria-label='Session actions']")).width, 196);
    await click("button[aria-label='Session actions']");

    await app.exec(
      `document.querySelector(".session-row").dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 60, clientY: 300 }));`,
    );
    await page.waitFor(".session-context-menu");
    await sleep(300);
    assert.equal((await rect(".session-context-menu")).width, 196);
    await escape();
    await app.exec(
      `document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true })); document.body.click();`,
    );

    await click("button[aria-label='Filter and group sessions']");
    await page.waitFor(".frim-popover[aria-label='Filter and group sessions']");
    await sleep(300);
    assert.equal((await rect(".frim-popover[aria-label='Filter and group sessions']")).width, 205);
  });
});
