import { describe, expect, it } from "vitest";
import { resolveWireModel } from "../agent/loop/turn";
import type { AgentTurnRequest } from "../agent/loop/types";
import { resolveApiKey, resolveModelOverride } from "../agent/providers/config";
import { defaultSettings } from "../model/defaults";
import { settingsFromStored } from "../model/storage";
import type { ProviderKind, Session, Settings } from "../model/types";
import { committedAccent, currentAccent, presetOf } from "./accent";
import { harnessFields, providerCards, shownKey } from "./harness";
import { keybindingRows } from "./tabs/KeybindingsTab";
import { usageFigures } from "./usage";

const settings = (over: Partial<Settings> = {}): Settings => ({ ...defaultSettings, ...over });

describe("accent entry", () => {
  it.each([
    ["#ABC", "#aabbcc"],
    ["  #3B82F6 ", "#3b82f6"],
    ["#ff5a00", "#ff5a00"],
    ["#ABCD", null],
    ["ABC", null],
    ["#12345", null],
    ["#gggggg", null],
    ["", null],
  ])("%j commits %j", (entry, expected) => {
    expect(committedAccent(entry)).toBe(expected);
  });

  it.each([
    // stored, shown colour, preset name (none: the "Custom" badge)
    ["#3b82f6", "#3b82f6", "Electric Blue"],
    ["#3B82F6", "#3b82f6", "Electric Blue"],
    ["#123456", "#123456", undefined],
    ["not a colour", "#ff5a00", "Frim Orange"],
    ["", "#ff5a00", "Frim Orange"],
  ])("stored %j shows %s (%s)", (stored, shown, preset) => {
    expect(currentAccent(stored)).toBe(shown);
    expect(presetOf(shown)?.name).toBe(preset);
  });
});

describe("harness fields", () => {
  const ids = (s: Settings, kind: ProviderKind) => harnessFields(s, kind).map((f) => f.id);

  it("shows each kind its own fields, and the demo none", () => {
    expect(Object.fromEntries(providerCards.map((c) => [c.id, ids(settings(), c.id)]))).toEqual({
      anthropic: ["key", "override"],
      openai: ["key", "base", "override"],
      deepseek: ["key", "base", "override"],
      nvidia: ["key", "base", "override"],
      ollama: ["endpoint", "override"],
      cli: ["cli"],
      demo: [],
    });
  });

  it.each<[string, Partial<Settings>, ProviderKind, string]>([
    ["own entry", { apiKeys: { deepseek: "sk-d" } }, "deepseek", "sk-d"],
    ["empty own entry beats the legacy key", { apiKey: "legacy", apiKeys: { openai: "" } }, "openai", ""],
    ["legacy key for anthropic", { apiKey: "legacy" }, "anthropic", "legacy"],
    ["legacy key for openai", { apiKey: "legacy" }, "openai", "legacy"],
    ["no legacy key for deepseek", { apiKey: "legacy" }, "deepseek", ""],
    ["no legacy key for nvidia", { apiKey: "legacy", apiKeys: { deepseek: "x" } }, "nvidia", ""],
    ["a stored entry that is no text", { apiKeys: { anthropic: 7 as unknown as string } }, "anthropic", ""],
  ])("key shown: %s", (_, over, kind, shown) => {
    expect(shownKey(settings(over), kind)).toBe(shown);
  });

  it.each<ProviderKind>(["anthropic", "openai", "deepseek", "nvidia"])(
    "a key typed for %s is that provider's only",
    (kind) => {
      const before = settings({ apiKey: "", apiKeys: { nvidia: "nv" } });
      const key = harnessFields(before, kind).find((f) => f.id === "key")!;
      const patch = key.write("typed");
      expect(patch).toEqual({ apiKeys: { nvidia: "nv", [kind]: "typed" } });
      const after = { ...before, ...patch };
      for (const other of providerCards.map((c) => c.id).filter((k) => k !== kind)) {
        expect(resolveApiKey({ ...after, agentProvider: other })).not.toBe("typed");
      }
    },
  );

  it("deleting every character of a key leaves an empty entry", () => {
    const key = harnessFields(settings({ apiKeys: { deepseek: "sk" } }), "deepseek")[0];
    expect(key.write("")).toEqual({ apiKeys: { deepseek: "" } });
  });

  it.each<[ProviderKind, Partial<Settings>, string, Partial<Settings>]>([
    ["openai", {}, "https://api.openai.com/v1", { apiBaseUrl: "http://x" }],
    [
      "deepseek",
      { endpointOverrides: { nvidia: "n" } },
      "",
      { endpointOverrides: { nvidia: "n", deepseek: "http://x" } },
    ],
    ["nvidia", {}, "", { endpointOverrides: { nvidia: "http://x" } }],
    ["ollama", {}, "http://localhost:11434/v1", { localModelEndpoint: "http://x" }],
  ])("the %s address field shows %j before typing and writes its own key", (kind, over, shown, written) => {
    const field = harnessFields(settings(over), kind).find((f) => f.id === "base" || f.id === "endpoint")!;
    expect(field.value).toBe(shown);
    expect(field.write("http://x")).toEqual(written);
  });

  it("the override field shows the override in force, and clearing it lets the picker's model go out", () => {
    const request = (s: Settings) => ({ settings: s, modelId: "frim-core" }) as AgentTurnRequest;
    const local = settings();
    const override = harnessFields(local, "ollama").find((f) => f.id === "override")!;
    expect(override.value).toBe(resolveModelOverride(local));
    expect(override.value).toBe("velmar-1.5-9b:latest");
    expect(resolveWireModel(request(local))).toBe("velmar-1.5-9b:latest");

    const cleared = { ...local, ...override.write("") };
    expect(cleared).toMatchObject({ customModelOverride: "", customModelOverrides: { ollama: "" } });
    expect(harnessFields(cleared, "ollama").find((f) => f.id === "override")!.value).toBe("");
    expect(resolveWireModel(request(cleared))).toBe("gpt-4.1-mini");

    // other kinds: their own entry only, never the legacy override
    const anthropic = harnessFields(local, "anthropic").find((f) => f.id === "override")!;
    expect(anthropic.value).toBe("");
    expect(anthropic.write("claude-x")).toEqual({ customModelOverrides: { anthropic: "claude-x" } });
  });
});

describe("start-up migration", () => {
  it.each([
    [{ agentProvider: "openai", apiKey: "" }, "ollama"],
    [{ agentProvider: "openai" }, "ollama"],
    [{ agentProvider: "openai", apiKey: "", apiKeys: { openai: "sk-own" } }, "openai"],
    [{ agentProvider: "openai", apiKey: "", apiKeys: { anthropic: "sk-ant" } }, "ollama"],
    [{ agentProvider: "openai", apiKey: "sk-legacy" }, "openai"],
  ])("%j loads with provider %s", (stored, provider) => {
    expect(settingsFromStored(JSON.stringify(stored)).agentProvider).toBe(provider);
  });
});

describe("keybindings", () => {
  it("shows the keys the command registry binds, in the table's order", () => {
    expect(keybindingRows().map(([keys]) => keys)).toEqual([
      "Ctrl+K",
      "Ctrl+N",
      "Shift+Tab",
      "Tab",
      "Ctrl+L",
      "Ctrl+B",
      "Ctrl+\\",
      "Ctrl+,",
      "Esc",
    ]);
  });
});

describe("usage figures", () => {
  const s = (id: string, over: Partial<Session>): Session =>
    ({ id, title: id, status: "completed", tokensUsed: 0, costUsd: 0, ...over }) as Session;

  it("with no sessions", () => {
    expect(usageFigures([], settings())).toEqual({
      tokens: 0,
      cost: 0,
      running: 0,
      review: 0,
      provider: "Local Ollama / vLLM",
      routing: "velmar-1.5-9b:latest",
      top: [],
    });
  });

  it("counts missing counters as 0 and statuses as they are", () => {
    const list = [
      s("a", {
        status: "running",
        tokensUsed: undefined as unknown as number,
        costUsd: undefined as unknown as number,
      }),
      s("b", { status: "needs_review", tokensUsed: 100, costUsd: 0.5 }),
      s("c", { status: "needs_review", tokensUsed: 50 }),
    ];
    const u = usageFigures(list, settings({ agentProvider: "cli" }));
    expect(u).toMatchObject({
      tokens: 150,
      cost: 0.5,
      running: 1,
      review: 2,
      provider: "Local CLI Bridge",
      routing: "Default model routing",
    });
    expect(u.top.map((t) => t.id)).toEqual(["b", "c"]);
  });

  it("ranks the top six, ties in list order, with a bar of at least 3 %", () => {
    const list = [
      s("small", { tokensUsed: 1_000 }),
      s("tie1", { tokensUsed: 5_000 }),
      s("big", { tokensUsed: 100_000, costUsd: 1.23456 }),
      s("tie2", { tokensUsed: 5_000 }),
      s("half", { tokensUsed: 50_000 }),
      s("zero", { tokensUsed: 0 }),
      s("mid", { tokensUsed: 20_000 }),
      s("least", { tokensUsed: 10 }),
    ];
    const top = usageFigures(list, settings()).top;
    expect(top.map((t) => [t.id, t.percent])).toEqual([
      ["big", 100],
      ["half", 50],
      ["mid", 20],
      ["tie1", 5],
      ["tie2", 5],
      ["small", 3],
    ]);
  });

  it.each<[Partial<Settings>, string, string]>([
    [
      { agentProvider: "anthropic", customModelOverrides: { anthropic: " claude-x " } },
      "Anthropic (Claude)",
      "claude-x",
    ],
    [{ agentProvider: "demo" }, "Demo Simulation", "Default model routing"],
    [{ agentProvider: "mystery" as ProviderKind }, "mystery", "Default model routing"],
  ])("provider card for %j", (over, provider, routing) => {
    expect(usageFigures([], settings(over))).toMatchObject({ provider, routing });
  });
});
