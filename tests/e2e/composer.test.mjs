// The composer's box in the real program under Xvfb (WebKitGTK's own layout): it grows with its
// text, one line at a time up to 140 px, and shrinks when emptied; lines typed with real keys
// are what the turn sends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { launchWithSettings } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

let provider;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
});
after(async () => {
  await provider?.close();
});

const BOX = "textarea.composer-textarea";

// The box's height once the page has drawn the text, put in as a paste would put it (none: the
// text as it is).
const heightWith = `const [text, done] = arguments;
  const box = document.querySelector("${BOX}");
  if (text !== null) {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(box, text);
    box.dispatchEvent(new Event("input", { bubbles: true }));
  }
  requestAnimationFrame(() => requestAnimationFrame(() =>
    done({ height: box.getBoundingClientRect().height, scrolls: box.scrollHeight > box.clientHeight + 1,
           line: parseFloat(getComputedStyle(box).lineHeight) })));`;

test("the box grows a line at a time to 140 px and shrinks when emptied; typed lines are sent", async () => {
  const { app, page } = await launchWithSettings({
    agentProvider: "ollama",
    localModelEndpoint: provider.baseUrl,
    soundEffects: false,
  });
  try {
    provider.enqueue({ text: "Hello back." });
    await page.type(BOX, "Hello\uE007");
    await page.waitFor("button[title='Copy response']");

    const long = "word ".repeat(400);
    // n lines of text are n line heights and the 2 px padding above and below; the engine may
    // round each line's height to whole pixels
    const lines = (n) => (line) => [n * line + 4, n];
    const px = (h) => () => [h, 0];
    /** @type {[string, string, (line: number) => number[], boolean][]} */
    const cases = [
      ["empty", "", px(24), false],
      ["one line", "one line", px(24), false],
      ["three lines", "a\nb\nc", lines(3), false],
      ["a line break last", "a\nb\n", lines(3), false],
      ["twenty lines", Array.from({ length: 20 }, (_, i) => `line ${i}`).join("\n"), px(140), true],
      ["a long line wrapped", long, px(140), true],
      ["emptied again", "", px(24), false],
    ];
    for (const [name, text, expected, scrolls] of cases) {
      const got = await app.execAsync(heightWith, [text]);
      const [want, rounding] = expected(got.line);
      assert.ok(Math.abs(got.height - want) <= Math.max(1, rounding), `${name}: ${got.height} px, not ${want}`);
      assert.equal(got.scrolls, scrolls, `${name}: the box ${scrolls ? "scrolls" : "shows all its text"}`);
    }

    // Shift+Enter breaks the line, Enter sends what the box holds
    provider.enqueue({ text: "Two lines read." });
    // (the driver lets go of Shift at the end of each call)
    await page.type(BOX, "first\uE008\uE007");
    await page.type(BOX, "second");
    const typed = await app.execAsync(heightWith, [null]);
    assert.ok(Math.abs(typed.height - (2 * typed.line + 4)) <= 2, `two typed lines: ${typed.height} px`);
    await page.type(BOX, "\uE007");
    await waitFor("the second answer", async () => (await page.texts("button[title='Copy response']")).length === 2);
    const chats = provider.requests.filter((r) => r.path === "/v1/chat/completions");
    const sent = chats
      .at(-1)
      .body.messages.filter((m) => m.role === "user")
      .at(-1).content;
    assert.equal(sent, "first\nsecond");
    assert.equal(await app.exec(`return document.querySelector("${BOX}").value`), "");
  } finally {
    await app.close();
  }
});
