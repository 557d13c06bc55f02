// The usage tab's figures, recomputed from the session list on every redraw.
import { resolveModelOverride } from "../agent/providers/config";
import type { Session, Settings } from "../model/types";

export const providerLabels: Readonly<Record<string, string>> = Object.freeze({
  anthropic: "Anthropic (Claude)",
  openai: "OpenAI / OpenRouter",
  deepseek: "DeepSeek",
  nvidia: "NVIDIA NIM",
  ollama: "Local Ollama / vLLM",
  cli: "Local CLI Bridge",
  demo: "Demo Simulation",
});

export const topSessionLimit = 6;
export const minimumBarPercent = 3;

export interface TopSession {
  id: string;
  title: string;
  tokens: number;
  cost: number;
  /** Share of the bar's width, against the top session. */
  percent: number;
}

export interface UsageFigures {
  tokens: number;
  cost: number;
  running: number;
  review: number;
  provider: string;
  routing: string;
  top: TopSession[];
}

// Counters come from stored sessions and may be missing or not numbers at all.
const counter = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function usageFigures(sessions: readonly Session[], settings: Settings): UsageFigures {
  let tokens = 0;
  let cost = 0;
  let running = 0;
  let review = 0;
  for (const s of sessions) {
    tokens += counter(s.tokensUsed);
    cost += counter(s.costUsd);
    if (s.status === "running") running++;
    else if (s.status === "needs_review") review++;
  }
  // Array.prototype.sort is stable, so equal counts keep their list order.
  const ranked = sessions
    .filter((s) => counter(s.tokensUsed) > 0)
    .sort((a, b) => counter(b.tokensUsed) - counter(a.tokensUsed));
  const picked = ranked.slice(0, topSessionLimit);
  const scale = picked.length > 0 ? counter(picked[0].tokensUsed) : 1;
  const kind = settings.agentProvider;
  return {
    tokens,
    cost,
    running,
    review,
    provider: Object.hasOwn(providerLabels, kind) ? providerLabels[kind] : String(kind),
    routing: resolveModelOverride(settings) || "Default model routing",
    top: picked.map((s) => ({
      id: s.id,
      title: s.title,
      tokens: counter(s.tokensUsed),
      cost: counter(s.costUsd),
      percent: Math.max(minimumBarPercent, Math.round((counter(s.tokensUsed) / scale) * 100)),
    })),
  };
}

export const formatTokens = (n: number): string => n.toLocaleString();
export const formatCost = (n: number): string => "$" + n.toFixed(4);
