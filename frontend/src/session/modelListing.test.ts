import { afterEach, describe, expect, it, vi } from "vitest";
import { storageKeys } from "../model/storage";
import { keyListingQuietMs } from "./modelListing";
import { settle } from "./testing/fakeEnvironment";
import { disposeStarted, setup } from "./testing/startedController";

afterEach(disposeStarted);

describe("model listing", () => {
  const models = (n: number, prefix = "m") => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }));

  it("makes no request for deepseek without a key, nor for cli and demo", async () => {
    for (const agentProvider of ["deepseek", "nvidia", "cli", "demo"]) {
      const t = setup({ storage: { [storageKeys.settings]: { agentProvider } } });
      await settle();
      expect(t.log.listings).toEqual([]);
    }
  });

  it("keeps the first 60 models and writes the settings only when the list changed", async () => {
    const t = setup({ models: () => ({ status: 200, models: models(70), error: null }) });
    await settle();
    expect(t.log.listings).toEqual([["ollama", "http://localhost:11434/v1", ""]]);
    expect(t.state.settings.availableModels?.ollama).toHaveLength(60);
    const writes = t.storage.writesOf(storageKeys.settings);
    t.controller.updateSettings({ localModelEndpoint: "http://127.0.0.1:11434/v1/" });
    t.controller.commitProviderAddress();
    await settle();
    expect(t.log.listings).toHaveLength(2);
    expect(t.storage.writesOf(storageKeys.settings)).toBe(writes + 1); // the endpoint change only
    t.controller.updateSettings({ theme: "light" });
    await settle();
    expect(t.log.listings).toHaveLength(2);
  });

  it("drops the answer of a superseded run and keeps the list on failure", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const slow = new Promise<void>((resolve) => (release = resolve));
    let call = 0;
    const t = setup({
      storage: { [storageKeys.settings]: { agentProvider: "openai", apiKey: "k1" } },
      models: async () => {
        call++;
        if (call === 1) {
          await slow;
          return { status: 200, models: models(2, "old"), error: null };
        }
        if (call === 2) return { status: 200, models: models(1, "new"), error: null };
        return { status: 401, models: [], error: "nope" };
      },
    });
    t.controller.updateSettings({ apiKey: "k2" });
    await vi.advanceTimersByTimeAsync(keyListingQuietMs);
    release();
    await settle();
    expect(t.state.settings.availableModels?.openai).toEqual([{ id: "new0" }]);
    t.controller.updateSettings({ apiKeys: { openai: "k3" } });
    await vi.advanceTimersByTimeAsync(keyListingQuietMs);
    expect(t.log.listings).toHaveLength(3);
    expect(t.state.settings.availableModels?.openai).toEqual([{ id: "new0" }]);
  });

  it("sends a typed key only after a quiet spell, and a typed address only once committed", async () => {
    vi.useFakeTimers();
    const t = setup({ storage: { [storageKeys.settings]: { agentProvider: "deepseek" } } });
    await settle();
    expect(t.log.listings).toEqual([]);
    for (const key of ["s", "sk", "sk-1"]) {
      t.controller.updateSettings((s) => ({ ...s, apiKeys: { ...s.apiKeys, deepseek: key } }));
      await vi.advanceTimersByTimeAsync(keyListingQuietMs - 1);
    }
    expect(t.log.listings).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.log.listings).toEqual([["deepseek", "https://api.deepseek.com/v1", "sk-1"]]);

    // Every prefix of the address is stored; none is sent the key, not even by a key edit
    // that falls quiet while the address is still being typed.
    const address = "https://api.example.com/v1";
    for (let n = 1; n <= address.length; n++) {
      t.controller.updateSettings((s) => ({ ...s, endpointOverrides: { deepseek: address.slice(0, n) } }));
      if (n === 10) t.controller.updateSettings((s) => ({ ...s, apiKeys: { deepseek: "sk-2" } }));
    }
    await vi.advanceTimersByTimeAsync(keyListingQuietMs * 2);
    expect(t.state.settings.endpointOverrides?.deepseek).toBe(address);
    expect(t.log.listings.map(([, base]) => base)).toEqual([
      "https://api.deepseek.com/v1",
      "https://api.deepseek.com/v1",
    ]);
    t.controller.commitProviderAddress();
    t.controller.commitProviderAddress(); // Enter, then leaving the field: one listing
    await settle();
    expect(t.log.listings.slice(2)).toEqual([["deepseek", address, "sk-2"]]);

    // A committed text that is no http(s) address with a host lists nothing.
    for (const bad of ["api.example.com", "https://", "ftp://files.example.com/v1", "https:// api.example.com"]) {
      t.controller.updateSettings((s) => ({ ...s, endpointOverrides: { deepseek: bad } }));
      t.controller.commitProviderAddress();
    }
    await settle();
    expect(t.log.listings).toHaveLength(3);
    t.controller.updateSettings({ agentProvider: "ollama" });
    await settle();
    expect(t.log.listings.at(-1)).toEqual(["ollama", "http://localhost:11434/v1", ""]);
  });
});
