// Fills the model picker from the provider's own /models list.
import type { AvailableModel, ProviderKind } from "../../model/types";
import type { HeaderPairs } from "../../native/records";
import { anthropicVersion, type ModelListResult, stripTrailingSlashes } from "./config";
import { isRecord } from "./streamCall";
import { nativeModelListTransport, type ModelListTransport } from "./transport";

/** Embedding, speech, image and moderation models cannot hold a conversation. */
export const nonChatModelPattern =
  /embed|rerank|whisper|\btts\b|dall-e|audio|moderation|safety|guard|translat|speech|reward|flux|stable-diffusion|sdxl|davinci|babbage|curie|ada-|code-search|yolo|detect|segment/i;

export function readModelList(body: string): AvailableModel[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    return [];
  }
  const data = isRecord(parsed) && Array.isArray(parsed.data) ? parsed.data : [];
  const models: AvailableModel[] = [];
  for (const item of data) {
    if (!isRecord(item) || typeof item.id !== "string" || !item.id || nonChatModelPattern.test(item.id)) continue;
    const model: AvailableModel = { id: item.id };
    if (typeof item.name === "string" && item.name) model.name = item.name;
    const window = typeof item.context_window === "number" ? item.context_window : item.max_context_length;
    if (typeof window === "number") model.contextWindow = window;
    models.push(model);
  }
  return models;
}

/** Where a /models list may live, for bases given with or without their "/v1". */
export function modelListCandidates(base: string): string[] {
  const root = base.replace(/\/v1$/i, "");
  return [...new Set([`${base}/models`, `${root}/models`, `${root}/v1/models`])];
}

export async function listProviderModels(
  kind: ProviderKind,
  base: string,
  key: string,
  transport: ModelListTransport = nativeModelListTransport,
): Promise<ModelListResult> {
  const trimmedBase = stripTrailingSlashes(base.trim());
  if (!trimmedBase) return { status: 0, models: [], error: "No base URL configured" };

  const headers: [string, string][] = [];
  if (kind === "anthropic") {
    if (key) headers.push(["x-api-key", key]);
    headers.push(["anthropic-version", anthropicVersion]);
  } else if (key) {
    headers.push(["authorization", `Bearer ${key}`]);
  }

  const results: ModelListResult[] = [];
  for (const url of modelListCandidates(trimmedBase)) {
    const result = await fetchModelList(url, headers, transport);
    if (result.models.length > 0) return result;
    results.push(result);
  }
  // The fallback addresses are guesses: their "not found" says nothing, while a refused key or
  // a broken reply at any address is the thing the user needs to see.
  return results.find((r) => r.status !== 404) ?? results[0];
}

async function fetchModelList(
  url: string,
  headers: HeaderPairs,
  transport: ModelListTransport,
): Promise<ModelListResult> {
  if (transport.isNative()) {
    const reply = await transport.httpGet(url, headers);
    if (reply.status < 200 || reply.status > 299) {
      return { status: reply.status, models: [], error: reply.error || reply.body.slice(0, 200) };
    }
    const models = readModelList(reply.body);
    return { status: reply.status, models, error: models.length ? null : "Unparseable /models response" };
  }
  try {
    const reply = await transport.pageGet(url, headers);
    return { status: reply.status, models: readModelList(reply.body), error: null };
  } catch (e) {
    return { status: 0, models: [], error: String(e) };
  }
}
