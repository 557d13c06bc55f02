import { frozen } from "./frozen";
import type { AutonomyLevel, ProviderKind, ReasoningLevel, Session, Settings, SlashCommand } from "./types";

/** OpenAI's public API base; the default of `apiBaseUrl` and the fallback base of every kind. */
export const openAiDefaultBaseUrl = "https://api.openai.com/v1";
/** A local OpenAI-compatible model server (Ollama's port); the default of `localModelEndpoint`. */
export const localModelDefaultEndpoint = "http://localhost:11434/v1";
export const defaultAccentColor = "#ff5a00";

/** What a session holds before its first turn: nothing spent, no files, comments or messages. */
export type BlankSessionPart = Pick<
  Session,
  "tokensUsed" | "costUsd" | "durationLabel" | "files" | "diffComments" | "designComments" | "messages"
>;

/** A new one each call: a session's lists are its own. */
export function blankSessionPart(): BlankSessionPart {
  return {
    tokensUsed: 0,
    costUsd: 0,
    durationLabel: "0s",
    files: [],
    diffComments: [],
    designComments: [],
    messages: [],
  };
}

export const defaultSettings: Readonly<Settings> = frozen({
  theme: "dark",
  accentColor: defaultAccentColor,
  translucentSidebar: true,
  compactDensity: false,
  fontSize: 13,
  codeLigatures: true,
  defaultModelId: "velmar-1.5",
  defaultReasoning: "medium",
  defaultAutonomy: "medium",
  defaultSpecMode: false,
  isolateWorktrees: true,
  soundEffects: true,
  agentProvider: "ollama",
  apiKey: "",
  apiBaseUrl: openAiDefaultBaseUrl,
  customModelOverride: "velmar-1.5-9b:latest",
  cliBridgeCommand: "frim exec",
  localModelEndpoint: localModelDefaultEndpoint,
  localModelEnabled: true,
} satisfies Settings);

export const reasoningLevels: readonly ReasoningLevel[] = frozen(["off", "low", "medium", "high", "max"]);
export const autonomyLevels: readonly AutonomyLevel[] = frozen(["manual", "low", "medium", "high"]);

/** The value after `current` in a cycle, wrapping from the last to the first. */
export function nextInCycle<T>(cycle: readonly T[], current: T): T {
  const at = cycle.indexOf(current);
  return cycle[(at + 1) % cycle.length];
}

/** Seed-model provider labels the picker offers per kind; a kind left out offers every seed model. */
export const providerModelGroups: Readonly<Partial<Record<ProviderKind, readonly string[]>>> = frozen({
  anthropic: ["Anthropic"],
  openai: ["OpenAI", "Google"],
  deepseek: ["DeepSeek"],
  nvidia: ["NVIDIA"],
  ollama: ["Local", "Frim"],
});

export const providerDisplayNames: Readonly<Record<ProviderKind, string>> = frozen({
  anthropic: "Anthropic",
  openai: "OpenAI",
  deepseek: "DeepSeek",
  nvidia: "NVIDIA",
  ollama: "Local",
  cli: "OpenAI",
  demo: "Local",
});

export function providerDisplayName(kind: string): string {
  return (providerDisplayNames as Record<string, string>)[kind] ?? "OpenAI";
}

export const slashCommands: readonly SlashCommand[] = frozen([
  { cmd: "/spec", desc: "Switch to Spec Mode to plan before editing code" },
  { cmd: "/review", desc: "Run inline diff code review on uncommitted changes" },
  { cmd: "/missions", desc: "Plan and orchestrate a multi-agent Mission" },
  { cmd: "/compact", desc: "Compact conversation context to save tokens" },
  { cmd: "/model", desc: "Switch active model or reasoning level" },
  { cmd: "/mcp", desc: "Manage connected MCP servers for this session" },
  { cmd: "/clear", desc: "Clear current session timeline" },
]);
