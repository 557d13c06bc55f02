// One user turn: model calls and tool calls until the model answers without tools, the
// iteration limit, an error reply or an abort. Everything the turn produces goes out through
// the request's callbacks; nothing outlives the call.
import type { Message, Step, ToolRow } from "../../model/types";
import * as native from "../../native/commands";
import type { SshTarget } from "../../native/records";
import type { StreamDelta } from "../providers/config";
import {
  anthropicMessagesUrl,
  anthropicVersion,
  defaultProviderModels,
  modelIdMap,
  openAiApiHost,
  resolveApiKey,
  resolveBaseUrl,
  resolveModelOverride,
} from "../providers/config";
import { streamAnthropicMessages } from "../providers/anthropic";
import { streamChatCompletion } from "../providers/chatCompletions";
import type { StreamReply } from "../providers/streamCall";
import { nativeStreamTransport } from "../providers/transport";
import { isChangingTool, toolSchemas } from "../tools/definitions";
import { argText, describeToolCall, errorTextForm, needsApproval, type ToolArgs } from "../tools/display";
import { executeTool, specModeRefusal } from "../tools/execute";
import { buildSystemPrompt } from "../tools/prompt";
import { remoteCommandIn, shellQuote } from "../tools/text";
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

const round4 = (value: number) => Math.round(value * 10_000) / 10_000;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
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
    const show = (delta: StreamDelta) => this.writer.patch({ content: delta.text || `Thinking…\n\n${delta.reasoning}` });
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
      tools: [...s.tools, { id: callId, type: display.type, label: display.label, target: display.target, status: "running", durationMs: 0 }],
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
        const outcome = await executeTool(name, args, request.workspacePath, (tab) => request.callbacks.onFileModified(tab), request.remote, {
          commands: env.commands,
          specMode: request.specMode,
        });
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
      { id: rowId, type: "execute", label: "Execute", target: `${command} "${request.prompt.slice(0, 60)}"`, status: "running", durationMs: 0 },
    ],
  });
  const result = remote
    ? await env.commands.sshExecCommand(remote, remoteCommandIn(request.workspacePath, full), remoteCliTimeoutMs)
    : await env.commands.runShellCommand(request.workspacePath, full);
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
  const matches = request.remote
    ? await env.commands.sshGrepWorkspace(request.remote, request.workspacePath, request.workspacePath, word, 8)
    : await env.commands.grepWorkspace(request.workspacePath, word, 8);
  const output = matches.length ? matches.map((m) => `${m.file}:${m.line}: ${m.text}`).join("\n") : "Workspace scanned cleanly.";
  writer.patchStep(stepId, (s) => ({ ...s, status: "done", tools: [{ ...row, status: "done", durationMs: 74, output }] }));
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

type AnthropicBlock = Record<string, unknown>;

async function runAnthropic(turn: Turn, key: string, systemPrompt: string): Promise<AgentTurnOutcome> {
  const { request, env, writer, model } = turn;
  const tools = toolSchemas(request.specMode).map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
  const messages: { role: "user" | "assistant"; content: string | AnthropicBlock[] }[] = trimHistory(request.history);
  const last = messages[messages.length - 1];
  if (last && last.role === "user") last.content = `${last.content as string}\n\n${request.prompt}`;
  else messages.push({ role: "user", content: request.prompt });
  const headers: [string, string][] = [
    ["content-type", "application/json"],
    ["x-api-key", key],
    ["anthropic-version", anthropicVersion],
  ];
  const maxTokens = request.reasoning === "high" || request.reasoning === "max" ? 8192 : 4096;

  for (let i = 0; i < maxToolIterations; i++) {
    if (turn.aborted) return {};
    const stepId = `an-step-${env.now()}-${i}`;
    writer.addStep({ id: stepId, title: i === 0 ? `Thinking with ${model}` : `Continuing step ${i + 1}`, status: "running", expanded: false, tools: [] });
    const body = JSON.stringify({ model, max_tokens: maxTokens, system: systemPrompt, tools, messages, stream: true });
    const live = turn.liveText();
    const reply = await streamAnthropicMessages(anthropicMessagesUrl, headers, body, live.onProgress, request.signal, env.streamTransport);
    if (turn.aborted) return {};
    live.flush();

    if (replyFailed(reply)) {
      const detail = reply.error || reply.body.slice(0, 320);
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", notes: [...(s.notes ?? []), `HTTP ${reply.status}: ${reply.error || reply.body.slice(0, 260)}`] }));
      writer.finish(`Anthropic API error (HTTP ${reply.status}): ${detail}`);
      return { providerError: { provider: "anthropic", base: anthropicMessagesUrl, detail } };
    }
    const parsed = parseReply(reply.body);
    if (!parsed) {
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", notes: [...(s.notes ?? []), "Malformed JSON response from Anthropic"] }));
      writer.finish(`Anthropic returned an unreadable response: ${reply.body.slice(0, 260)}`);
      return { providerError: { provider: "anthropic", base: anthropicMessagesUrl, detail: "unreadable response" } };
    }

    const usage = isRecord(parsed.usage) ? parsed.usage : {};
    const tokensIn = count(usage.input_tokens);
    const tokensOut = count(usage.output_tokens);
    request.callbacks.onTokensAdded(tokensIn + tokensOut, round4((tokensIn * 3 + tokensOut * 15) / 1_000_000));

    const blocks = (Array.isArray(parsed.content) ? parsed.content : []).filter(isRecord);
    const texts = blocks.filter((b) => b.type === "text" && str(b.text) !== "").map((b) => str(b.text));
    const thinking = blocks.filter((b) => b.type === "thinking" && str(b.thinking) !== "").map((b) => `Thinking: ${str(b.thinking)}`);
    const toolUses = blocks.filter((b) => b.type === "tool_use" && str(b.name) !== "" && str(b.id) !== "");
    // The Messages API refuses empty text blocks in the history it is sent back.
    messages.push({ role: "assistant", content: blocks.filter((b) => !(b.type === "text" && str(b.text) === "")) });

    if (toolUses.length === 0) {
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", expanded: false, notes: thinking.length ? thinking : s.notes }));
      writer.finish(texts.length ? texts.join("\n\n") : "Done.");
      return {};
    }
    if (thinking.length || texts.length) writer.patchStep(stepId, (s) => ({ ...s, notes: [...thinking, ...texts] }));

    const results: AnthropicBlock[] = [];
    for (const use of toolUses) {
      const output = await turn.runTool(stepId, str(use.id), str(use.name), isRecord(use.input) ? use.input : {});
      if (output === null) return {};
      results.push({ type: "tool_result", tool_use_id: str(use.id), content: output });
    }
    writer.patchStep(stepId, (s) => ({ ...s, status: "done" }));
    messages.push({ role: "user", content: results });
  }
  writer.finish(iterationLimitText);
  return {};
}

interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string | null;
  tool_calls?: unknown[];
  tool_call_id?: string;
}

function parseArguments(text: string): ToolArgs {
  try {
    const parsed: unknown = JSON.parse(text || "{}");
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

async function runChatCompletions(turn: Turn, key: string, systemPrompt: string): Promise<AgentTurnOutcome> {
  const { request, env, writer, model } = turn;
  const kind = request.settings.agentProvider;
  const base = resolveBaseUrl(request.settings);
  const tools = toolSchemas(request.specMode).map((t) => ({
    type: "function",
    function: { name: t.name, description: t.description, parameters: t.parameters },
  }));
  const messages: ChatMessage[] = [
    { role: "system", content: systemPrompt },
    ...trimHistory(request.history),
    { role: "user", content: request.prompt },
  ];
  const headers: [string, string][] = [["content-type", "application/json"]];
  if (key) headers.push(["authorization", `Bearer ${key}`]);
  const limitKey = base.includes(openAiApiHost) ? "max_completion_tokens" : "max_tokens";
  const limit = request.reasoning === "high" || request.reasoning === "max" ? 16384 : 8192;

  for (let i = 0; i < maxToolIterations; i++) {
    if (turn.aborted) return {};
    const stepId = `oai-step-${env.now()}-${i}`;
    writer.addStep({ id: stepId, title: i === 0 ? `Thinking with ${model}` : `Step ${i + 1} (${model})`, status: "running", expanded: false, tools: [] });
    const payload: Record<string, unknown> = {
      model,
      messages,
      tools,
      tool_choice: "auto",
      [limitKey]: limit,
      stream: true,
      stream_options: { include_usage: true },
    };
    if (kind === "ollama") payload.keep_alive = "30m";
    const live = turn.liveText();
    const reply = await streamChatCompletion(`${base}/chat/completions`, headers, JSON.stringify(payload), live.onProgress, request.signal, env.streamTransport);
    if (turn.aborted) return {};
    live.flush();

    if (replyFailed(reply)) {
      const detail = reply.error || reply.body.slice(0, 320);
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", notes: [...(s.notes ?? []), `HTTP ${reply.status}: ${reply.error || reply.body.slice(0, 260)}`] }));
      writer.finish(`Provider error from ${base} (HTTP ${reply.status}): ${detail}`);
      return { providerError: { provider: kind, base, detail } };
    }
    const parsed = parseReply(reply.body);
    if (!parsed) {
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", notes: [...(s.notes ?? []), "Malformed JSON response from provider"] }));
      writer.finish(`Provider ${base} returned unreadable JSON: ${reply.body.slice(0, 260)}`);
      return { providerError: { provider: kind, base, detail: "unreadable JSON" } };
    }

    const total = isRecord(parsed.usage) ? count(parsed.usage.total_tokens) : 0;
    if (total > 0) request.callbacks.onTokensAdded(total, kind === "ollama" ? 0 : round4((total * 5) / 1_000_000));

    const choice = Array.isArray(parsed.choices) ? parsed.choices[0] : undefined;
    const message = isRecord(choice) && isRecord(choice.message) ? choice.message : {};
    const text = str(message.content);
    const calls = (Array.isArray(message.tool_calls) ? message.tool_calls : []).filter(isRecord);
    const reasoning = str(message.reasoning) || str(message.reasoning_content);
    const assistant: ChatMessage = { role: "assistant", content: text || null };
    if (calls.length) assistant.tool_calls = calls;
    messages.push(assistant);

    const notes: string[] = [];
    if (reasoning.trim()) notes.push(`Thinking: ${reasoning.trim()}`);
    if (text.trim()) notes.push(text.trim());
    if (notes.length) writer.patchStep(stepId, (s) => ({ ...s, notes: [...(s.notes ?? []), ...notes] }));

    if (calls.length === 0) {
      writer.patchStep(stepId, (s) => ({ ...s, status: "done", expanded: false }));
      writer.finish(text || "Done.");
      return {};
    }
    for (const call of calls) {
      const fn = isRecord(call.function) ? call.function : {};
      const id = argText(call, "id");
      const output = await turn.runTool(stepId, id, str(fn.name), parseArguments(str(fn.arguments)));
      if (output === null) return {};
      messages.push({ role: "tool", tool_call_id: id, content: output });
    }
    writer.patchStep(stepId, (s) => ({ ...s, status: "done" }));
  }
  writer.finish(iterationLimitText);
  return {};
}

/**
 * Runs one turn to its end. Resolves when the work is over (answer, error reply, limit or
 * abort), telling whether a failed model call ended it; rejects only when the stream command,
 * the CLI command or the demo search fails.
 */
export async function runAgentLoop(request: AgentTurnRequest, env: Partial<AgentLoopEnv> = {}): Promise<AgentTurnOutcome> {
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
  const systemPrompt = buildSystemPrompt(request.workspacePath, request.specMode, request.remote, turn.model, request.skills);
  if (kind === "anthropic") return runAnthropic(turn, key, systemPrompt);
  return runChatCompletions(turn, key, systemPrompt);
}
