// The real program under Xvfb: the model on the composer's button is the model the turn sends,
// against a local provider of the test's own that lists models the session's model is not among.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { launchWithSettings } from "./page.mjs";
import { startFakeProvider } from "../../frontend/src/agent/loop/testing/fakeProvider.mjs";

let provider;
/** A provider that lists the session's model under its wire name, after another model. */
let laterListed;
before(async () => {
  provider = await startFakeProvider({ port: 0, host: "127.0.0.1" });
  laterListed = await startFakeProvider({
    port: 0,
    host: "127.0.0.1",
    models: [
      { id: "fake-coder", object: "model", name: "Fake Coder" },
      { id: "velmar-1.5-9b:latest", object: "model", context_window: 262144 },
    ],
  });
});
after(async () => {
  await provider?.close();
  await laterListed?.close();
});

const button = "button[title='Model & Reasoning Level (Tab cycles reasoning)']";

test("the button names the model sent: an override in force, else the listed model a turn falls back to", async () => {
  /** @type {[Record<string, unknown>, string, string, any?][]} */
  const cases = [
    // the default local override is in force
    [{}, "velmar-1.5-9b:latest", "velmar-1.5-9b:latest"],
    // no override: the session's model ("velmar-1.5") is not listed, so the first listed one is
    // both shown and sent
    [{ customModelOverride: "", customModelOverrides: { ollama: "" } }, "velmar-1.5-9b:latest", "velmar-1.5-9b:latest"],
    // no override, and a model of its own the provider does not list whose name maps elsewhere
    // ("frim-core" would go out as "gpt-4.1-mini"): the first listed one is shown and sent
    [
      { customModelOverride: "", customModelOverrides: { ollama: "" }, defaultModelId: "frim-core" },
      "velmar-1.5-9b:latest",
      "velmar-1.5-9b:latest",
    ],
    // no override, and the session's model ("velmar-1.5") listed under the name it is sent as,
    // after another: it is kept, not swapped for the first listed one
    [
      { customModelOverride: "", customModelOverrides: { ollama: "" } },
      "velmar-1.5-9b:latest",
      "velmar-1.5-9b:latest",
      () => laterListed,
    ],
  ];
  for (const [extra, shown, sent, which = () => provider] of cases) {
    const provider = which();
    const { app, page } = await launchWithSettings({
      agentProvider: "ollama",
      localModelEndpoint: provider.baseUrl,
      soundEffects: false,
      ...extra,
    });
    try {
      provider.reset();
      // the listing has arrived when the picker offers the provider's models
      await waitFor("the listed models", async () => {
        await app.exec(`document.querySelector(arguments[0]).click()`, [button]);
        const names = await page.texts("[aria-label='Model'] .popover-item");
        // open, the button has no tooltip to find it by
        await app.exec(`document.querySelector(".composer-container button[aria-expanded='true']").click()`);
        return names.some((n) => n.startsWith("Fake Coder"));
      });
      await page.type("textarea.composer-textarea", "Which model?\uE007");
      await page.waitFor("button[title='Copy response']");
      const label = (await page.text(button)).trim();
      const chats = provider.requests.filter((r) => r.path === "/v1/chat/completions");
      assert.ok(chats.length > 0, "a request was sent");
      assert.equal(label, shown);
      assert.deepEqual([...new Set(chats.map((r) => r.body.model))], [sent]);
    } finally {
      await app.close();
    }
  }
});
