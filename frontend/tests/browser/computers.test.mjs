// The computers view and the SSH sign-in dialog in headless Chromium, inside the fake shell:
// the statistics poll while the view is shown, registering and testing hosts through the
// dialog, and what is kept of the secrets.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, openApp, shot, startSite } from "./support.mjs";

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

const statsCalls = (page) => page.evaluate(() => window.__shellLog.filter((e) => e.cmd === "get_system_stats").length);
const probes = (page) =>
  page.evaluate(() =>
    window.__shellLog
      .filter((e) => e.cmd === "ssh_probe_connection")
      .map((e) => /** @type {{ target: Record<string, unknown> }} */ (e.args).target),
  );
const toasts = (page) => page.$$eval(".toast-card", (els) => els.map((e) => e.textContent));
const signIn = "[role=dialog][aria-label='SSH Sign-In Required']";

/** From the new-session view: the composer's run-target picker, then "Manage SSH Hosts & Computers...". */
async function openComputers(page) {
  await page.click(".new-session-composer button[title='Choose where the agent executes (local or SSH host)']");
  await page.click("text=Manage SSH Hosts & Computers...");
  await page.waitForSelector(".computers-page");
}

/** @param {import("playwright-core").Page} page @param {{ name?: string, host: string, port?: string, user: string, auth: string, remote?: string }} host */
async function registerHost(page, { name, host, port, user, auth, remote }) {
  await page.click("button:has-text('SSH Server')");
  const field = (label) =>
    page
      .locator("label.computers-field", { has: page.locator(`.computers-field-label:text-is("${label}")`) })
      .locator("input, select");
  if (name) await field("Display Name").fill(name);
  await field("Host / IP").fill(host);
  if (port) await field("Port").fill(port);
  await field("User").fill(user);
  await field("Auth Method").selectOption(auth);
  // the form keeps the last remote workspace typed
  if (remote !== undefined) await field("Remote Workspace").fill(remote);
  await page.click("button:has-text('Register Host')");
}

describe("computers view", () => {
  it("asks for the statistics at once and every 5 s while shown, and never after leaving", async () => {
    const { page, context: ctx } = await openApp(browser, site, { shell: true });
    try {
      await page.clock.install();
      await page.reload();
      await page.waitForSelector("h1.new-session-heading");
      assert.equal(await statsCalls(page), 0);
      await openComputers(page);
      await page.waitForFunction(() => window.__shellLog.filter((e) => e.cmd === "get_system_stats").length === 1);
      await page.clock.runFor(5_000);
      assert.equal(await statsCalls(page), 2);
      await page.clock.runFor(10_000);
      assert.equal(await statsCalls(page), 4);
      // The local card shows the shell's figures.
      const figures = await page.$$eval("article.computer-card:first-of-type .computer-figure dd", (els) =>
        els.map((e) => e.textContent),
      );
      assert.deepEqual(figures.slice(1), ["3%", "2.0 / 16 GB", "Up 10m"]);

      await page.keyboard.press("Control+n");
      await page.waitForSelector("h1.new-session-heading");
      await page.clock.runFor(30_000);
      assert.equal(await statsCalls(page), 4);
    } finally {
      await ctx.close();
    }
  });

  for (const theme of ["dark", "light"]) {
    it(`registers and tests hosts through the sign-in dialog (${theme})`, async () => {
      const { page, context, errors } = await openApp(browser, site, { shell: true, settings: { theme } });
      try {
        await openComputers(page);
        await registerHost(page, {
          name: "build-box",
          host: " 10.20.0.7 ",
          port: "2222x",
          user: "deploy",
          auth: "password",
          remote: "/srv/build",
        });
        await registerHost(page, { host: "10.20.0.8", user: "ci", auth: "key", remote: "" });
        assert.deepEqual(await page.$$eval(".ssh-host-line", (els) => els.map((e) => e.textContent)), [
          "deploy@10.20.0.7:2222 · /srv/build",
          "ci@10.20.0.8:22 · / (unconfined)",
        ]);
        await page.evaluate(() =>
          document.querySelectorAll(".toast-card button").forEach((b) => /** @type {HTMLElement} */ (b).click()),
        );
        await page.$eval(".computers-page", (e) => e.scrollTo(0, e.scrollHeight));
        await shot(page, `computers-hosts-${theme}`);
        // the form with a refused port
        await page.click("button:has-text('SSH Server')");
        await page
          .locator("label.computers-field", { has: page.locator(".computers-field-label:text-is('Port')") })
          .locator("input")
          .fill("70000");
        assert.equal(await page.textContent(".ssh-form-problem"), "Port must be a number from 1 to 65535.");
        await page.$eval(".computers-page", (e) => e.scrollTo(0, 0));
        await shot(page, `computers-form-${theme}`);
        await page.click(".ssh-form-actions button:has-text('Cancel')");

        // Password host: a wrong password is refused and forgotten; the next test asks again.
        const testButtons = page.locator("button.ssh-host-test");
        await testButtons.nth(0).click();
        await page.waitForSelector(signIn);
        assert.equal(await page.textContent(".ssh-signin-target"), "deploy@10.20.0.7:2222");
        assert.equal(await page.isDisabled(".ssh-signin button[type=submit]"), true);
        await page.keyboard.press("Enter");
        assert.equal(await page.isVisible(signIn), true);
        await page.keyboard.type("wrong");
        await shot(page, `signin-password-${theme}`);
        await page.keyboard.press("Escape");
        assert.equal(await page.isVisible(signIn), true, "Esc leaves the dialog open");
        await page.keyboard.press("Enter");
        await page.waitForFunction(() =>
          [...document.querySelectorAll(".toast-card")].some((t) => t.textContent.startsWith("SSH connection failed")),
        );
        assert.match(
          (await toasts(page)).at(-1),
          /^SSH connection failedSSH authentication failed for deploy@10\.20\.0\.7 \(method: password\)/,
        );

        await testButtons.nth(0).click();
        await page.waitForSelector(signIn);
        assert.equal(await page.inputValue(".ssh-signin input"), "");
        await page.fill(".ssh-signin input", "open sesame");
        await page.click(".ssh-signin button[type=submit]");
        await page.waitForFunction(() =>
          [...document.querySelectorAll(".toast-card")].some((t) =>
            t.textContent.startsWith("SSH connection verified"),
          ),
        );
        assert.ok(
          (await toasts(page)).includes(
            "SSH connection verifiedConnected as deploy@fake-host — Linux 6.1.0 x86_64 GNU/Linux",
          ),
        );
        await testButtons.nth(0).click(); // cached: no dialog
        await page.waitForFunction(
          () => window.__shellLog.filter((e) => e.cmd === "ssh_probe_connection").length === 3,
        );
        assert.equal(await page.isVisible(signIn), false);

        // Key host: an empty passphrase is sent as none; cancelling answers "Authentication cancelled".
        await testButtons.nth(1).click();
        await page.waitForSelector(signIn);
        assert.equal(await page.textContent(".ssh-signin-label"), "Key passphrase (leave empty if unencrypted)");
        await shot(page, `signin-key-${theme}`);
        await page.click(".ssh-signin button:has-text('Cancel')");
        await page.waitForFunction(() =>
          [...document.querySelectorAll(".toast-card")].some(
            (t) => t.textContent === "SSH connection failedError: Authentication cancelled",
          ),
        );
        await testButtons.nth(1).click();
        await page.waitForSelector(signIn);
        await page.keyboard.press("Enter");
        await page.waitForFunction(
          () => window.__shellLog.filter((e) => e.cmd === "ssh_probe_connection").length === 4,
        );
        const sent = await probes(page);
        assert.deepEqual(
          sent.map((t) => [t.password, t.keyPassphrase]),
          [
            ["wrong", undefined],
            ["open sesame", undefined],
            ["open sesame", undefined],
            [undefined, undefined],
          ],
        );
        assert.deepEqual(sent[3], {
          host: "10.20.0.8",
          port: 22,
          user: "ci",
          authType: "key",
          keyPath: "~/.ssh/id_ed25519",
        });

        // Removing a host forgets it; no secret was written anywhere the page keeps things.
        await page.click("button[aria-label='Remove build-box']");
        assert.equal(await page.textContent(".computers-hosts-count"), "1 registered");
        const kept = await page.evaluate(
          () => JSON.stringify({ ...localStorage }) + (window.__shellState.sessions ?? ""),
        );
        assert.ok(!kept.includes("open sesame") && !kept.includes("wrong"), kept);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
