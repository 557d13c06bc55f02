import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../model/defaults";
import type { Settings } from "../../model/types";
import { defaultBaseUrls, modelIdMap, resolveApiKey, resolveBaseUrl, resolveModelOverride } from "./config";

const settings = (over: Partial<Settings>): Settings => ({ ...defaultSettings, ...over });

describe("resolveApiKey", () => {
  it.each<[string, Partial<Settings>, string]>([
    ["own key, trimmed", { agentProvider: "deepseek", apiKeys: { deepseek: "  ds-1 " } }, "ds-1"],
    [
      "legacy key for anthropic",
      { agentProvider: "anthropic", apiKey: " sk-ant ", apiKeys: { anthropic: "  " } },
      "sk-ant",
    ],
    ["legacy key for openai", { agentProvider: "openai", apiKey: "sk-1" }, "sk-1"],
    ["no legacy key for nvidia", { agentProvider: "nvidia", apiKey: "sk-1" }, ""],
    ["no legacy key for ollama", { agentProvider: "ollama", apiKey: "sk-1" }, ""],
    ["own key wins over legacy", { agentProvider: "openai", apiKey: "old", apiKeys: { openai: "new" } }, "new"],
    ["another kind's key is not used", { agentProvider: "nvidia", apiKeys: { openai: "x" } }, ""],
  ])("%s", (_name, over, expected) => {
    expect(resolveApiKey(settings(over))).toBe(expected);
  });
});

describe("resolveModelOverride", () => {
  it.each<[string, Partial<Settings>, string]>([
    ["kind entry, trimmed", { agentProvider: "openai", customModelOverrides: { openai: " gpt-x " } }, "gpt-x"],
    ["an empty entry still counts", { agentProvider: "ollama", customModelOverrides: { ollama: "" } }, ""],
    ["legacy override for ollama", { agentProvider: "ollama", customModelOverride: " qwen3:8b " }, "qwen3:8b"],
    ["legacy override only for ollama", { agentProvider: "deepseek", customModelOverride: "qwen3:8b" }, ""],
    ["default legacy override", { agentProvider: "ollama" }, "velmar-1.5-9b:latest"],
  ])("%s", (_name, over, expected) => {
    expect(resolveModelOverride(settings(over))).toBe(expected);
  });
});

describe("resolveBaseUrl", () => {
  it.each<[string, Partial<Settings>, string]>([
    ["ollama default", { agentProvider: "ollama" }, "http://localhost:11434/v1"],
    [
      "ollama endpoint, trimmed like the others",
      { agentProvider: "ollama", localModelEndpoint: " http://gpu:11434/v1/ " },
      "http://gpu:11434/v1",
    ],
    ["ollama blank endpoint", { agentProvider: "ollama", localModelEndpoint: "   " }, "http://localhost:11434/v1"],
    [
      "openai base, slashes dropped",
      { agentProvider: "openai", apiBaseUrl: " https://openrouter.ai/api/v1// " },
      "https://openrouter.ai/api/v1",
    ],
    ["openai empty base", { agentProvider: "openai", apiBaseUrl: "" }, "https://api.openai.com/v1"],
    ["deepseek default", { agentProvider: "deepseek" }, defaultBaseUrls.deepseek!],
    [
      "nvidia override",
      { agentProvider: "nvidia", endpointOverrides: { nvidia: "http://nim.lan:8000/v1/" } },
      "http://nim.lan:8000/v1",
    ],
    ["anthropic default", { agentProvider: "anthropic" }, "https://api.anthropic.com/v1"],
    ["cli has none of its own", { agentProvider: "cli" }, "https://api.openai.com/v1"],
  ])("%s", (_name, over, expected) => {
    expect(resolveBaseUrl(settings(over))).toBe(expected);
  });

  it("gives every vendor base the /v1 path over HTTPS", () => {
    for (const base of Object.values(defaultBaseUrls)) expect(base).toMatch(/^https:\/\/[^/]+\/v1$/);
  });
});

it("maps the eleven picker ids in order", () => {
  expect(Object.keys(modelIdMap)).toHaveLength(11);
  expect(modelIdMap["frim-core"]).toEqual({ anthropic: "claude-haiku-4-5", openai: "gpt-4.1-mini" });
});
