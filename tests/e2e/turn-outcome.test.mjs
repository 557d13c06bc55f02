// The real program under Xvfb: how a turn's end is announced. A turn answered by the model
// provider ends with the chime and the success toast; a turn whose provider cannot be reached
// ends with an error toast that names the provider and its address, no chime, and the session
// marked for review.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { waitFor } from "./harness.mjs";
import { launchWithSettings, storedSessions } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

const SHOTS = process.env.FRIM_SHOTS_DIR || "";

let provider;
let app;
let page;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  ({ app, page } = await launchWithSettings({
    agentProvider: "ollama",
    localModelEndpoint: provider.baseUrl,
    soundEffects: true,
  }));
  // Count the chimes: the plays that can be heard and that the engine let through (a turn's start
  // readies the sound with a muted play; an unmuted play without a gesture behind it is refused).
  await app.exec(`window.__chimes = 0; window.__refused = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      const muted = this.muted;
      const result = play.call(this);
      result.then(() => { if (!muted) window.__chimes++; }, (e) => window.__refused.push((muted ? "muted " : "") + e.name));
      return result;
    };`);
  // past the moment the window loads the sound on its own, so the turn finds it loaded
  await new Promise((r) => setTimeout(r, 2500));
});
after(async () => {
  await app?.close();
  await provider?.close();
});

const toasts = () =>
  app.exec(
    `return [...document.querySelectorAll(".toast-card")].map((t) => ({ variant: t.className.replace("toast-card", "").trim(), text: t.textContent }))`,
  );

test("a turn the provider answers ends with the chime and the success toast", async () => {
  await page.type("textarea.composer-textarea", "Say hello\uE007");
  await page.waitFor("button[title='Copy response']");
  assert.equal(await page.text(".assistant-block .assistant-lead"), "Echo: Say hello");
  await waitFor("the success toast", async () => (await toasts()).some((t) => t.variant === "success"));
  assert.match((await toasts()).find((t) => t.variant === "success").text, /Agent finished turnProvider: ollama/);
  await waitFor("the chime", async () => (await app.exec("return window.__chimes")) === 1);
  assert.deepEqual(await app.exec("return window.__refused"), []);
});

test("a turn whose provider refuses the connection is an error for review, without chime", async () => {
  const base = provider.baseUrl;
  await provider.close(); // nothing listens on that loopback port any more
  provider = null;
  await app.exec(`document.querySelectorAll(".toast-card button").forEach((b) => b.click());`);

  await page.type("textarea.composer-textarea", "Say it again\uE007");
  await waitFor(
    "the failed answer",
    async () => /^Provider error/.test((await page.texts(".assistant-block .assistant-lead")).at(-1) ?? ""),
    20000,
  );
  const answer = (await page.texts(".assistant-block .assistant-lead")).at(-1);
  assert.match(
    answer,
    new RegExp(`^Provider error from ${base.replace(/[.:/]/g, "\\$&")} \\(HTTP 0\\): curl: \\(7\\)`),
  );

  await waitFor("the error toast", async () => (await toasts()).some((t) => t.variant === "error"));
  const shown = await toasts();
  assert.deepEqual(
    shown.map((t) => t.variant),
    ["error"],
    JSON.stringify(shown),
  );
  assert.equal(shown[0].text, `Agent turn failedProvider: ollama — is the provider running at ${base}?`);
  if (SHOTS) await app.screenshot(join(SHOTS, "turn-provider-refused.png"));
  assert.equal(await app.exec("return window.__chimes"), 1, "no chime for the failed turn");

  const stored = await waitFor("the session saved for review", async () => {
    const session = (await storedSessions(app)).find((s) => s.messages.some((m) => m.content === "Say it again"));
    return session?.status === "needs_review" ? session : null;
  });
  assert.match(stored.messages.at(-1).content, /^Provider error/);
});
