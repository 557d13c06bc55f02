// One user turn: model calls and tool calls until the model answers without tools, the
// iteration limit, an error reply or an abort. Everything the turn produces goes out through
// the request's callbacks; nothing outlives the call.
import * as native from "../../native/commands";
import { anthropicConversation } from "../providers/anthropic";
import { chatCompletionConversation } from "../providers/chatCompletions";
import { resolveApiKey, resolveBaseUrl } from "../providers/config";
import type { Conversation, ConversationStart } from "../providers/conversation";
import type { StreamReply } from "../providers/streamCall";
import { nativeStreamTransport } from "../providers/transport";
import { toolSchemas } from "../tools/definitions";
import { buildSystemPrompt } from "../tools/prompt";
import { runCli, runDemo } from "./bridgeTurns";
import { trimHistory } from "./history";
import { iterationLimitText, maxToolIterations, Turn } from "./turn";
import type { AgentLoopEnv, AgentTurnOutcome, AgentTurnRequest } from "./types";

function abortableSleep(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal.addEventListener("abort", done, { once: true });
  });
}

export const nativeAgentLoopEnv: AgentLoopEnv = {
  streamTransport: nativeStreamTransport,
  commands: native,
  now: () => Date.now(),
  sleep: abortableSleep,
};

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** A reply that is not a finished answer: an error status, or a stream that failed. */
function replyFailed(reply: StreamReply): boolean {
  return reply.failed === true || reply.status < 200 || reply.status > 299;
}

/** A reply body as an object, or null when it is not one. */
function parseReply(body: string): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(body);
    return isRecord(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

export function missingKeyText(kind: string): string {
  const name = kind === "anthropic" ? "Anthropic" : kind.toUpperCase();
  return `API key required for ${name} harness. Open Settings (Ctrl+,) → Agent Harness & BYOK to add your key, or switch to Local Ollama / CLI Bridge.`;
}

/** Model calls and tool calls over one wire format, until an answer, an error or the limit. */
async function runModelTurn(turn: Turn, conversation: Conversation): Promise<AgentTurnOutcome> {
  const { request, env, writer } = turn;
  for (let i = 0; i < maxToolIterations; i++) {
    if (turn.aborted) return {};
    const stepId = `${conversation.stepIdPrefix}-${env.now()}-${i}`;
    writer.addStep({ id: stepId, title: conversation.stepTitle(i), status: "running", expanded: false, tools: [] });
    const live = turn.liveText();
    const reply = await conversation.send(live.onProgress, request.signal, env.streamTransport);
    if (turn.aborted) return {};
    live.flush();

    const failure = { provider: conversation.provider, base: conversation.base };
    if (replyFailed(reply)) {
      const detail = reply.error || reply.body.slice(0, 320);
      writer.patchStep(stepId, (s) => ({
        ...s,
        status: "done",
        notes: [...(s.notes ?? []), `HTTP ${reply.status}: ${reply.error || reply.body.slice(0, 260)}`],
      }));
      writer.finish(conversation.errorText(reply.status, detail));
      return { providerError: { ...failure, detail } };
    }
    const parsed = parseReply(reply.body);
    if (!parsed) {
      writer.patchStep(stepId, (s) => ({
        ...s,
        status: "done",
        notes: [...(s.notes ?? []), conversation.unreadableNote],
      }));
      writer.finish(conversation.unreadableText(reply.body));
      return { providerError: { ...failure, detail: conversation.unreadableDetail } };
    }

    const read = conversation.read(parsed);
    if (read.usage) request.callbacks.onTokensAdded(read.usage.tokens, read.usage.costUsd);
    if (read.notes.length) writer.patchStep(stepId, (s) => ({ ...s, notes: [...(s.notes ?? []), ...read.notes] }));
    if (read.calls.length === 0) {
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", expanded: false }));
      writer.finish(read.answer || "Done.");
      return {};
    }

    const results: { id: string; output: string }[] = [];
    for (const call of read.calls) {
      const output = await turn.runTool(stepId, call.id, call.name, call.args);
      if (output === null) return {};
      results.push({ id: call.id, output });
    }
    writer.patchStep(stepId, (s) => ({ ...s, status: "done" }));
    conversation.addToolResults(results);
  }
  writer.finish(iterationLimitText);
  return {};
}

/**
 * Runs one turn to its end. Resolves when the work is over (answer, error reply, limit or
 * abort), telling whether a failed model call ended it; rejects only when the stream command,
 * the CLI command or the demo search fails.
 */
export async function runAgentLoop(
  request: AgentTurnRequest,
  env: Partial<AgentLoopEnv> = {},
): Promise<AgentTurnOutcome> {
  const turn = new Turn(request, { ...nativeAgentLoopEnv, ...env });
  // A turn stopped before it got here (during a sign-in, say) must not start anything.
  if (turn.aborted) return {};
  const kind = request.settings.agentProvider;
  if (kind === "cli") return runCli(turn).then(() => ({}));
  if (kind === "demo") return runDemo(turn).then(() => ({}));

  const key = resolveApiKey(request.settings);
  if (kind !== "ollama" && !key) {
    turn.writer.finish(missingKeyText(kind));
    return {};
  }
  const start: ConversationStart = {
    model: turn.model,
    key,
    systemPrompt: buildSystemPrompt(
      request.workspacePath,
      request.specMode,
      request.remote,
      turn.model,
      request.skills,
    ),
    history: trimHistory(request.history),
    prompt: request.prompt,
    tools: toolSchemas(request.specMode),
    reasoning: request.reasoning,
  };
  const conversation =
    kind === "anthropic"
      ? anthropicConversation(start)
      : chatCompletionConversation(start, kind, resolveBaseUrl(request.settings));
  return runModelTurn(turn, conversation);
}
