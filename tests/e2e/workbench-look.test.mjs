// Each mode of the workbench pane in the real window at 1200 x 800, in the dark and the light
// theme, beside a conversation whose composer keeps its buttons on at most two rows. With
// FRIM_SHOTS_DIR set, a screenshot of every mode is left there to be looked at.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";
import { waitFor } from "./harness.mjs";
import {
  driver,
  freshHome,
  git,
  homeEnv,
  initRepo,
  missingTools,
  startProgram,
  startSessionIn,
} from "./workbench-support.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";
const skip = missingTools();

function makeWorkspace() {
  const ws = mkdtempSync(join(tmpdir(), "frim-wb-look-"));
  mkdirSync(join(ws, "src"));
  initRepo(ws);
  writeFileSync(join(ws, "README.md"), "# Auth gateway\n\nA small service.\n\n- login\n- register\n");
  const app = [
    'import { Router } from "express";',
    "",
    "// Handles the login route.",
    "export async function login(req: LoginRequest): Promise<LoginResponse> {",
    '  const user = await findUser(req.name, "active");',
    "  if (!user) throw new Error(`no user ${req.name}`);",
    "  return { token: sign(user, 3600) };",
    "}",
    "",
  ].join("\n");
  writeFileSync(join(ws, "src", "app.ts"), app);
  git(ws, "add", "-A");
  git(ws, "commit", "-qm", "base");
  writeFileSync(
    join(ws, "src", "app.ts"),
    app.replace("3600", "7200").replace("// Handles", "// Signs in a user; handles"),
  );
  return ws;
}

for (const theme of ["dark", "light"]) {
  describe(`the workbench modes in the ${theme} theme`, { skip }, () => {
    let provider;
    let home;
    let ws;
    let app;
    let d;

    before(async () => {
      provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
      home = freshHome();
      ws = makeWorkspace();
      app = await startProgram(homeEnv(home), provider.baseUrl, {}, { theme });
      d = driver(app);
      if (SHOTS) mkdirSync(SHOTS, { recursive: true });
      await startSessionIn(d, ws, "Explain the login route");
      const args = JSON.stringify({
        path: "src/notes.md",
        content: "# Notes\n\nThe token lives for **two hours** now.\n\n```ts\nsign(user, 7200)\n```\n",
      });
      await d.type("textarea.composer-textarea", `Write notes [[tool:create_file ${args}]]\uE007`);
      await d.waitFor(".approval-card");
      await d.click(".approval-card .btn-primary");
      await d.waitFor(
        ".assistant-block:nth-of-type(2) button[title='Copy response'], .timeline-scroll button[title='Copy response']",
      );
    });

    after(async () => {
      await app?.close();
      await provider?.close();
      if (home) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
      if (ws) rmSync(ws, { recursive: true, force: true });
    });

    it("shows every mode, with the composer's buttons on at most two rows", async () => {
      assert.equal(await app.exec("return document.documentElement.dataset.theme"), theme);
      const steps = [
        { mode: "Code", ready: () => d.waitText("[data-testid=code-lines]", "Notes") },
        // the file the agent wrote, not the first file git lists as changed
        { mode: "Diff", ready: () => d.waitText(".wb-diff-path", "notes.md") },
        { mode: "Browser", ready: () => d.waitFor(".wb-body > *") },
        { mode: "Files", ready: () => d.waitText(".wb-listing", "README.md") },
        {
          mode: "Term",
          ready: async () => {
            await d.clickButton("git status", "//*[contains(@class,'wb-toolbar')]");
            await d.waitText(".wb-term-stdout", "src/app.ts");
          },
        },
        { mode: "Doc", ready: () => d.waitText(".wb-doc-card", "two hours") },
      ];
      for (const { mode, ready } of steps) {
        await d.mode(mode);
        await ready();
        if (mode === "Files") {
          await d.clickButton("src", "//*[contains(@class,'wb-listing')]");
          await d.waitText(".wb-listing", "app.ts");
        }
        const rows = await app.exec(
          "return new Set([...document.querySelectorAll('.composer-pills-left > *')].map((e) => Math.round(e.getBoundingClientRect().top))).size",
        );
        assert.ok(rows <= 2, `${mode}: the composer's buttons take ${rows} rows`);
        // The tab's colour change is a short transition: the shot waits for it to end.
        await waitFor("transitions to end", () =>
          app.exec(
            "return document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity).length === 0",
          ),
        );
        const tabLook = await app.exec(
          "const a = document.querySelector('.preview-mode-btn.active'); const b = [...document.querySelectorAll('.preview-mode-btn')].find((x) => x !== a); return [getComputedStyle(a).backgroundColor, getComputedStyle(b).backgroundColor]",
        );
        assert.notEqual(tabLook[0], tabLook[1], `${mode}: the active tab stands out`);
        if (SHOTS) await app.screenshot(join(SHOTS, `${theme}-${mode.toLowerCase()}.png`));
      }
      const size = await app.exec("return [window.innerWidth, window.innerHeight]");
      assert.deepEqual(size, [1200, 800]);
    });
  });
}
