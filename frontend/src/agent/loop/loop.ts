// One user turn: model calls and tool calls until the model answers without tools, the
// iteration limit, an error reply or an abort. Everything the turn produces goes out through
// the request's callbacks; nothing outlives the call.
import type { Message, Step, ToolRow } from "../../model/types";
import * as native from "../../native/commands";
import type { SshTarget } from "../../native/records";
import { anthropicConversation } from "../providers/anthropic";
import { chatCompletionConversation } from "../providers/chatCompletions";
import type { StreamDelta } from "../providers/config";
import {
  defaultProviderModels,
  modelIdMap,
  resolveApiKey,
  resolveBaseUrl,
  resolveModelOverride,
} from "../providers/config";
import type { Conversation, ConversationStart } from "../providers/conversation";
import type { StreamReply } from "../providers/streamCall";
import { nativeStreamTransport } from "../providers/transport";
import { isChangingTool, toolSchemas } from "../tools/definitions";
import { errorTextForm } from "../../model/errorText";
import { describeToolCall, needsApproval, type ToolArgs } from "../tools/display";
import { executeTool, specModeRefusal } from "../tools/execute";
import { buildSystemPrompt } from "../tools/prompt";
import { shellQuote } from "../tools/text";
import { localWorkspace, remoteWorkspace, type WorkspaceClient } from "../../workspace/client";
import { trimHistory } from "./history";
import type { AgentLoopEnv, AgentTurnOutcome, AgentTurnRequest } from "./types";

export const maxToolIterations = 40;
export const streamUiThrottleMs = 90;
export const approvalPreviewChars = 400;
export const demoDelayMs = 900;
export const remoteCliTimeoutMs = 300_000;

export const iterationLimitText =
  "Reached maximum tool iterations for this turn. Ask Frim Agent to continue if needed.";
export const deniedText = "Denied by user via Autonomy approval gate.";
export const truncatedMark = "… (truncated)";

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

function str(value: unknown): string {
  return typeof value === "string" ? value : "";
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

/** The arguments as the user sees them before approving; a cut is marked so nothing hides. */
export function approvalPreview(args: ToolArgs): string {
  const text = JSON.stringify(args, null, 2) ?? "";
  return text.length > approvalPreviewChars ? `${text.slice(0, approvalPreviewChars)}\n${truncatedMark}` : text;
}

export function missingKeyText(kind: string): string {
  const name = kind === "anthropic" ? "Anthropic" : kind.toUpperCase();
  return `API key required for ${name} harness. Open Settings (Ctrl+,) → Agent Harness & BYOK to add your key, or switch to Local Ollama / CLI Bridge.`;
}

export const demoNote =
  "Demo mode active — configure Anthropic, OpenAI, DeepSeek, NVIDIA NIM, Ollama, or CLI Bridge in Settings → Agent Harness & BYOK for live AI execution.";

/** The model name sent for this kind, from the override, the picker id or the kind's default. */
export function resolveWireModel(request: AgentTurnRequest): string {
  const { settings, modelId } = request;
  const override = resolveModelOverride(settings);
  if (override) return override;
  const kind = settings.agentProvider;
  const mapped = Object.hasOwn(modelIdMap, modelId) ? modelIdMap[modelId] : undefined;
  if (kind === "ollama") return mapped?.openai || modelId || "velmar-1.5-9b:latest";
  if (kind === "anthropic") return mapped?.anthropic || modelId || "claude-sonnet-4-6";
  return mapped?.openai || modelId || defaultProviderModels[kind] || "gpt-4.1";
}

/** Bound helpers that write into the turn's assistant message. */
class MessageWriter {
  constructor(private readonly update: (updater: (m: Message) => Message) => void) {}

  patch(fields: Partial<Message>): void {
    this.update((m) => ({ ...m, ...fields }));
  }

  finish(content?: string): void {
    this.update((m) => (content === undefined ? { ...m, isStreaming: false } : { ...m, isStreaming: false, content }));
  }

  addStep(step: Step): void {
    this.update((m) => ({ ...m, steps: [...(m.steps ?? []), step] }));
  }

  patchStep(id: string, change: (step: Step) => Step): void {
    this.update((m) => ({ ...m, steps: (m.steps ?? []).map((s) => (s.id === id ? change(s) : s)) }));
  }

  patchRow(stepId: string, rowId: string, fields: Partial<ToolRow>): void {
    this.patchStep(stepId, (s) => ({ ...s, tools: s.tools.map((t) => (t.id === rowId ? { ...t, ...fields } : t)) }));
  }
}

class Turn {
  readonly writer: MessageWriter;
  readonly model: string;

  constructor(
    readonly request: AgentTurnRequest,
    readonly env: AgentLoopEnv,
  ) {
    this.writer = new MessageWriter((u) => request.callbacks.onUpdateMessage(u));
    this.model = resolveWireModel(request);
  }

  /** The session's workspace, on this machine or on its SSH host. */
  workspace(): WorkspaceClient {
    const { remote } = this.request;
    return remote ? remoteWorkspace(async () => remote, this.env.commands) : localWorkspace(this.env.commands);
  }

  get aborted(): boolean {
    return this.request.signal.aborted;
  }

  /**
   * Progress of one request, shown at most every 90 ms. `flush` shows what the throttle held
   * back, so the text before a tool call is whole while the approval card waits.
   */
  liveText(): { onProgress: (delta: StreamDelta) => void; flush: () => void } {
    let shownAt: number | null = null;
    let held: StreamDelta | null = null;
    const show = (delta: StreamDelta) =>
      this.writer.patch({ content: delta.text || `Thinking…\n\n${delta.reasoning}` });
    return {
      onProgress: (delta) => {
        if (!delta.text && !delta.reasoning) return;
        const now = this.env.now();
        if (shownAt !== null && now - shownAt <= streamUiThrottleMs) {
          held = delta;
          return;
        }
        shownAt = now;
        held = null;
        show(delta);
      },
      flush: () => {
        if (held && !this.aborted) show(held);
        held = null;
      },
    };
  }

  /** One tool call through the gate; null when the turn was aborted before it ran. */
  async runTool(stepId: string, callId: string, name: string, args: ToolArgs): Promise<string | null> {
    if (this.aborted) return null;
    const { request, env, writer } = this;
    const display = describeToolCall(name, args);
    writer.patchStep(stepId, (s) => ({
      ...s,
      title: `Running ${display.label} ${display.target.slice(0, 42)}`,
      tools: [
        ...s.tools,
        {
          id: callId,
          type: display.type,
          label: display.label,
          target: display.target,
          status: "running",
          durationMs: 0,
        },
      ],
    }));

    // Spec Mode withholds the changing tools; a model that calls one anyway is told so.
    if (request.specMode && isChangingTool(name)) {
      const output = specModeRefusal(name);
      writer.patchRow(stepId, callId, { status: "error", durationMs: 0, output });
      return output;
    }

    const approved = needsApproval(name, request.autonomy)
      ? await request.callbacks.onRequestApproval(name, `${display.label} ${display.target}`, approvalPreview(args))
      : true;
    const started = env.now();
    let output: string;
    let status: ToolRow["status"];
    let fileTabId: string | undefined;
    if (!approved) {
      output = deniedText;
      status = "error";
    } else {
      try {
        const outcome = await executeTool(
          name,
          args,
          request.workspacePath,
          (tab) => request.callbacks.onFileModified(tab),
          request.remote,
          {
            commands: env.commands,
            specMode: request.specMode,
          },
        );
        output = outcome.output;
        fileTabId = outcome.fileTabId;
        status = "done";
      } catch (error) {
        output = `Tool error: ${errorTextForm(error)}`;
        status = "error";
      }
    }
    const fields: Partial<ToolRow> = { status, durationMs: Math.round(env.now() - started), output };
    if (fileTabId !== undefined) fields.fileTabId = fileTabId;
    writer.patchRow(stepId, callId, fields);
    return output;
  }
}

async function runCli(turn: Turn): Promise<void> {
  const { request, env, writer } = turn;
  const remote: SshTarget | null = request.remote;
  const stepId = `cli-${env.now()}`;
  const command = str(request.settings.cliBridgeCommand).trim() || "frim exec";
  const quoted =
    !remote && /^[A-Za-z]:\\/.test(request.workspacePath)
      ? `'${request.prompt.replace(/'/g, "''")}'`
      : shellQuote(request.prompt);
  const full = `${command} ${quoted}`;
  const rowId = `tl-${stepId}`;
  writer.addStep({
    id: stepId,
    title: `Running CLI agent (${command})`,
    status: "running",
    expanded: false,
    tools: [
      {
        id: rowId,
        type: "execute",
        label: "Execute",
        target: `${command} "${request.prompt.slice(0, 60)}"`,
        status: "running",
        durationMs: 0,
      },
    ],
  });
  const result = await turn.workspace().run(request.workspacePath, full, remoteCliTimeoutMs);
  const stdout = result.stdout ?? "";
  const stderr = result.stderr ?? "";
  writer.patchStep(stepId, (s) => ({
    ...s,
    status: "done",
    tools: s.tools.map((t) =>
      t.id === rowId
        ? {
            ...t,
            status: result.exitCode === 0 ? "done" : "error",
            durationMs: result.durationMs,
            output: [stdout, stderr].filter((p) => p !== "").join("\n") || `Exit code ${result.exitCode}`,
          }
        : t,
    ),
  }));
  writer.finish(
    result.exitCode === 0
      ? stdout.trim() || "CLI agent completed successfully."
      : `CLI exited with code ${result.exitCode}:\n${stderr.trim() ? stderr : stdout}`,
  );
}

async function runDemo(turn: Turn): Promise<void> {
  const { request, env, writer } = turn;
  const stepId = `demo-${env.now()}`;
  const row: ToolRow = {
    id: "tl-demo-1",
    type: "grep",
    label: "Grep",
    target: `("${request.prompt.slice(0, 30)}")`,
    status: "running",
    durationMs: 0,
  };
  writer.addStep({
    id: stepId,
    title: request.specMode ? "Drafting implementation spec (Demo)" : "Inspecting workspace & applying update (Demo)",
    status: "running",
    expanded: false,
    notes: [demoNote],
    tools: [row],
  });
  await env.sleep(demoDelayMs, request.signal);
  if (turn.aborted) return;
  const word = request.prompt.trim().split(/\s+/)[0] || "auth";
  const matches = await turn.workspace().grep(request.workspacePath, word, 8);
  const output = matches.length
    ? matches.map((m) => `${m.file}:${m.line}: ${m.text}`).join("\n")
    : "Workspace scanned cleanly.";
  writer.patchStep(stepId, (s) => ({
    ...s,
    status: "done",
    tools: [{ ...row, status: "done", durationMs: 74, output }],
  }));
  writer.patch({
    isStreaming: false,
    summaryTitle: "Demo Harness Output:",
    summaryPoints: [
      {
        lead: "Live tools are ready",
        body: "Open Settings (Ctrl+,) → Agent Harness & BYOK to connect Anthropic, OpenAI/OpenRouter, DeepSeek, NVIDIA NIM, local Ollama, or a local CLI agent.",
      },
    ],
  });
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
