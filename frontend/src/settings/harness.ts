// The provider cards of the agent harness tab and, per provider kind, which fields it shows,
// what each shows of the settings and what an edit of it writes.
import { defaultBaseUrls, localModelDefaultEndpoint, openAiDefaultBaseUrl } from "../agent/providers/config";
import type { ProviderKind, ProviderMap, Settings } from "../model/types";

export interface ProviderCard {
  id: ProviderKind;
  label: string;
  subtitle: string;
}

const nvidiaCatalogueHost = "build.nvidia.com";
const openRouterBaseUrl = "https://openrouter.ai/api/v1";

export const providerCards: readonly ProviderCard[] = Object.freeze([
  { id: "anthropic", label: "Anthropic", subtitle: "Claude Opus / Sonnet · Tool Calling" },
  { id: "openai", label: "OpenAI / OpenRouter", subtitle: "GPT / Gemini / Compatible API" },
  { id: "deepseek", label: "DeepSeek", subtitle: "deepseek-chat · V3.2 agentic coding" },
  { id: "nvidia", label: "NVIDIA NIM", subtitle: `${nvidiaCatalogueHost} · Llama / Qwen / Nemotron` },
  { id: "ollama", label: "Local Ollama / vLLM", subtitle: "Zero API key · 100% local" },
  { id: "cli", label: "Local CLI Bridge", subtitle: "Spawn frim / claude / codex" },
  { id: "demo", label: "Demo Mode", subtitle: "Offline simulation harness" },
] satisfies ProviderCard[]);

export const nvidiaHint = `Free API keys at ${nvidiaCatalogueHost} — they work with Llama, Qwen, Nemotron and DeepSeek models.`;

/** Which address field a base or endpoint edit went to; its commit may list models. */
export type HarnessFieldId = "key" | "base" | "endpoint" | "override" | "cli";

export interface HarnessField {
  id: HarnessFieldId;
  label: string;
  placeholder: string;
  value: string;
  /** The partial settings an edit to `text` writes. */
  write(text: string): Partial<Settings>;
}

const keyLabels: Partial<Record<ProviderKind, string>> = {
  anthropic: "Anthropic API Key",
  openai: "API Key (OpenAI / OpenRouter)",
  deepseek: "DeepSeek API Key",
  nvidia: "NVIDIA NIM API Key",
};

const keyPlaceholders: Partial<Record<ProviderKind, string>> = {
  anthropic: "sk-ant-…",
  openai: "sk-…",
  deepseek: "sk-… (platform.deepseek.com)",
  nvidia: `nvapi-… (${nvidiaCatalogueHost})`,
};

const overridePlaceholders: Partial<Record<ProviderKind, string>> = {
  anthropic: "claude-sonnet-4-6",
  openai: "gpt-4.1",
  deepseek: "deepseek-chat",
  nvidia: "meta/llama-3.3-70b-instruct",
  ollama: "velmar-1.5-9b:latest",
};

// Stored settings may hold anything under these keys; only texts count.
function entryOf(map: ProviderMap<string> | undefined, kind: ProviderKind): string | undefined {
  if (map === null || typeof map !== "object" || !Object.hasOwn(map, kind)) return undefined;
  const value = map[kind];
  return typeof value === "string" ? value : "";
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function withEntry(map: ProviderMap<string> | undefined, kind: ProviderKind, value: string): ProviderMap<string> {
  return { ...(map !== null && typeof map === "object" ? map : {}), [kind]: value };
}

/** The key shown for a kind: its own entry, else the legacy key where the kind reads it. */
export function shownKey(settings: Settings, kind: ProviderKind): string {
  const own = entryOf(settings.apiKeys, kind);
  if (own !== undefined) return own;
  return kind === "anthropic" || kind === "openai" ? text(settings.apiKey) : "";
}

/** The override in force for a kind, untrimmed, so the field shows what requests will carry. */
export function shownOverride(settings: Settings, kind: ProviderKind): string {
  const own = entryOf(settings.customModelOverrides, kind);
  if (own !== undefined) return own;
  return kind === "ollama" ? text(settings.customModelOverride) : "";
}

export function harnessFields(settings: Settings, kind: ProviderKind): HarnessField[] {
  const fields: HarnessField[] = [];
  if (kind === "anthropic" || kind === "openai" || kind === "deepseek" || kind === "nvidia") {
    fields.push({
      id: "key",
      label: keyLabels[kind]!,
      placeholder: keyPlaceholders[kind]!,
      value: shownKey(settings, kind),
      // Only this provider's entry: the legacy single key is read by two vendors, so a key
      // written there would travel to the other one too.
      write: (t) => ({ apiKeys: withEntry(settings.apiKeys, kind, t) }),
    });
  }
  if (kind === "openai") {
    fields.push({
      id: "base",
      label: "API Base URL",
      placeholder: `${openAiDefaultBaseUrl} or ${openRouterBaseUrl}`,
      value: text(settings.apiBaseUrl),
      write: (t) => ({ apiBaseUrl: t }),
    });
  } else if (kind === "deepseek" || kind === "nvidia") {
    fields.push({
      id: "base",
      label: "API Base URL",
      placeholder: defaultBaseUrls[kind]!,
      value: entryOf(settings.endpointOverrides, kind) ?? "",
      write: (t) => ({ endpointOverrides: withEntry(settings.endpointOverrides, kind, t) }),
    });
  } else if (kind === "ollama") {
    fields.push({
      id: "endpoint",
      label: "Local Ollama / LM Studio Endpoint",
      placeholder: localModelDefaultEndpoint,
      value: text(settings.localModelEndpoint),
      write: (t) => ({ localModelEndpoint: t }),
    });
  }
  if (Object.hasOwn(overridePlaceholders, kind)) {
    fields.push({
      id: "override",
      label: "Model ID Override ",
      placeholder: overridePlaceholders[kind]!,
      value: shownOverride(settings, kind),
      write: (t) => ({
        customModelOverrides: withEntry(settings.customModelOverrides, kind, t),
        ...(kind === "ollama" ? { customModelOverride: t } : {}),
      }),
    });
  }
  if (kind === "cli") {
    fields.push({
      id: "cli",
      label: "Local CLI Command",
      placeholder: "frim exec",
      value: text(settings.cliBridgeCommand),
      write: (t) => ({ cliBridgeCommand: t }),
    });
  }
  return fields;
}
