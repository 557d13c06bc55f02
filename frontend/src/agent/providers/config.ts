// Provider kinds, their fixed tables, and how the settings pick key, model and base per kind.
import { localModelDefaultEndpoint, openAiDefaultBaseUrl } from "../../model/defaults";
import type { AvailableModel, ProviderKind, Settings } from "../../model/types";

export const defaultBaseUrls: Readonly<Partial<Record<ProviderKind, string>>> = Object.freeze({
  anthropic: "https://api.anthropic.com/v1",
  openai: openAiDefaultBaseUrl,
  deepseek: "https://api.deepseek.com/v1",
  nvidia: "https://integrate.api.nvidia.com/v1",
});

export { localModelDefaultEndpoint, openAiDefaultBaseUrl };

/** The one Messages address; no setting moves it. */
export const anthropicMessagesUrl = `${defaultBaseUrls.anthropic}/messages`;
export const anthropicVersion = "2023-06-01";

/** A base naming this host gets `max_completion_tokens` instead of `max_tokens`. */
export const openAiApiHost = "api.openai.com";

export const defaultProviderModels: Readonly<Partial<Record<ProviderKind, string>>> = Object.freeze({
  anthropic: "claude-sonnet-4-6",
  openai: "gpt-4.1-mini",
  deepseek: "deepseek-chat",
  nvidia: "meta/llama-3.3-70b-instruct",
  ollama: "velmar-1.5-9b:latest",
});

export interface ModelIdMapping {
  anthropic: string;
  openai: string;
}

/** Picker model id → the name each wire format is sent. */
export const modelIdMap: Readonly<Record<string, ModelIdMapping>> = Object.freeze({
  "velmar-1.5": { anthropic: "velmar-1.5-9b:latest", openai: "velmar-1.5-9b:latest" },
  "opus-4.5": { anthropic: "claude-opus-4-5-20251101", openai: "gpt-4.1" },
  "opus-4.6": { anthropic: "claude-opus-4-6", openai: "gpt-4.1" },
  "sonnet-4.6": { anthropic: "claude-sonnet-4-6", openai: "gpt-4.1-mini" },
  "gpt-5.3-codex": { anthropic: "claude-sonnet-4-5", openai: "gpt-5.3-codex" },
  "gpt-5.4": { anthropic: "claude-sonnet-4-5", openai: "gpt-5.4" },
  "gemini-3.1-pro": { anthropic: "claude-sonnet-4-5", openai: "gemini-2.5-pro" },
  "deepseek-chat": { anthropic: "claude-sonnet-4-5", openai: "deepseek-chat" },
  "nvidia-llama-70b": { anthropic: "claude-sonnet-4-5", openai: "meta/llama-3.3-70b-instruct" },
  "nvidia-qwen3": { anthropic: "claude-sonnet-4-5", openai: "qwen/qwen3-235b-a22b" },
  "frim-core": { anthropic: "claude-haiku-4-5", openai: "gpt-4.1-mini" },
});

/** The model name a picker id is sent as by this kind's wire format, when no override names one. */
export function wireModelName(kind: ProviderKind, modelId: string): string {
  const mapped = Object.hasOwn(modelIdMap, modelId) ? modelIdMap[modelId] : undefined;
  if (kind === "ollama") return mapped?.openai || modelId || "velmar-1.5-9b:latest";
  if (kind === "anthropic") return mapped?.anthropic || modelId || "claude-sonnet-4-6";
  return mapped?.openai || modelId || defaultProviderModels[kind] || "gpt-4.1";
}

/** How long a stream may take to finish after its command has answered. */
export const streamWaitTimeoutMs = 310_000;

export interface ModelListResult {
  status: number;
  models: AvailableModel[];
  error: string | null;
}

export interface HarnessTestResult {
  ok: boolean;
  message: string;
}

/** Totals so far of a streamed answer's text and reasoning. */
export interface StreamDelta {
  text: string;
  reasoning: string;
}

// Settings come from storage and may hold anything; only texts count.
function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function entry(map: unknown, kind: string): unknown {
  return map !== null && typeof map === "object" && Object.hasOwn(map, kind)
    ? (map as Record<string, unknown>)[kind]
    : undefined;
}

export function resolveApiKey(settings: Settings): string {
  const kind = settings.agentProvider;
  const own = text(entry(settings.apiKeys, kind)).trim();
  if (own) return own;
  return kind === "anthropic" || kind === "openai" ? text(settings.apiKey).trim() : "";
}

export function resolveModelOverride(settings: Settings): string {
  const kind = settings.agentProvider;
  const own = entry(settings.customModelOverrides, kind);
  if (own !== undefined) return text(own).trim();
  return kind === "ollama" ? text(settings.customModelOverride).trim() : "";
}

export function stripTrailingSlashes(url: string): string {
  return url.replace(/\/+$/, "");
}

export function resolveBaseUrl(settings: Settings): string {
  const kind = settings.agentProvider;
  let base: string;
  if (kind === "ollama") base = text(settings.localModelEndpoint).trim() || localModelDefaultEndpoint;
  else if (kind === "openai") base = text(settings.apiBaseUrl).trim() || openAiDefaultBaseUrl;
  else base = text(entry(settings.endpointOverrides, kind)).trim() || defaultBaseUrls[kind] || openAiDefaultBaseUrl;
  return stripTrailingSlashes(base);
}
