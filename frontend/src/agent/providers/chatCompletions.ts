// OpenAI-compatible chat completions, streamed as server-sent events.
import type { ProviderKind } from "../../model/types";
import type { HeaderPairs } from "../../native/records";
import { openAiApiHost, type StreamDelta } from "./config";
import { count, round4, str, thinksLong, type Conversation, type ConversationStart } from "./conversation";
import { isRecord, runStreamCall, StreamFormat, type StreamReply } from "./streamCall";
import { nativeStreamTransport, type StreamTransport } from "./transport";

interface ToolCallSlot {
  id: string;
  name: string;
  arguments: string;
}

export class ChatCompletionFormat extends StreamFormat {
  readonly keyPrefix = "s";
  readonly streamOnlyKeys = ["stream", "stream_options"] as const;
  private text = "";
  private reasoning = "";
  private readonly slots = new Map<number, ToolCallSlot>();
  private usage: Record<string, unknown> | null = null;

  constructor(private readonly onProgress?: (delta: StreamDelta) => void) {
    super();
  }

  onLine(line: string): void {
    if (!line.startsWith("data:")) {
      this.rawLines.push(line);
      return;
    }
    if (line.slice(5).trim() === "[DONE]") {
      this.markFinished();
      return;
    }
    const chunk = this.dataPayload(line);
    if (!chunk) return;
    this.noteProviderError(chunk.error);
    const choice = Array.isArray(chunk.choices) ? chunk.choices[0] : undefined;
    if (isRecord(choice) && typeof choice.finish_reason === "string" && choice.finish_reason) this.finishSeen = true;
    const delta = isRecord(choice) ? choice.delta : undefined;
    if (isRecord(delta)) this.readDelta(delta);
    if (isRecord(chunk.usage)) this.usage = chunk.usage;
  }

  private readDelta(delta: Record<string, unknown>): void {
    let changed = false;
    if (typeof delta.content === "string" && delta.content) {
      this.text += delta.content;
      changed = true;
    }
    for (const key of ["reasoning", "reasoning_content"]) {
      const piece = delta[key];
      if (typeof piece === "string" && piece) {
        this.reasoning += piece;
        changed = true;
      }
    }
    if (changed) this.onProgress?.({ text: this.text, reasoning: this.reasoning });

    if (!Array.isArray(delta.tool_calls)) return;
    delta.tool_calls.forEach((call: unknown, position: number) => {
      if (!isRecord(call)) return;
      // Some servers leave out `index`; the call's place in this delta is the best guess.
      const index =
        typeof call.index === "number" && Number.isInteger(call.index) && call.index >= 0 ? call.index : position;
      let slot = this.slots.get(index);
      if (!slot) this.slots.set(index, (slot = { id: "", name: "", arguments: "" }));
      if (typeof call.id === "string" && call.id) slot.id = call.id;
      const fn = call.function;
      if (isRecord(fn)) {
        if (typeof fn.name === "string") slot.name += fn.name;
        if (typeof fn.arguments === "string") slot.arguments += fn.arguments;
      }
    });
  }

  assemble(streamKey: string): unknown {
    const message: Record<string, unknown> = { role: "assistant", content: this.text || null };
    if (this.reasoning) {
      message.reasoning = this.reasoning;
      message.reasoning_content = this.reasoning;
    }
    if (this.slots.size > 0) {
      // A call without an id still needs one its tool result can answer to.
      message.tool_calls = [...this.slots.entries()]
        .sort(([a], [b]) => a - b)
        .map(([index, slot]) => ({
          id: slot.id || `call_${streamKey}_${index}`,
          type: "function",
          function: { name: slot.name, arguments: slot.arguments },
        }));
    }
    const answer: Record<string, unknown> = { choices: [{ message }] };
    if (this.usage) answer.usage = this.usage;
    return answer;
  }
}

export function streamChatCompletion(
  url: string,
  headers: HeaderPairs,
  body: string,
  onProgress?: (delta: StreamDelta) => void,
  signal?: AbortSignal,
  transport: StreamTransport = nativeStreamTransport,
): Promise<StreamReply> {
  return runStreamCall(new ChatCompletionFormat(onProgress), url, headers, body, signal, transport);
}

interface ChatMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string | null;
  tool_calls?: unknown[];
  tool_call_id?: string;
}

/** A call id as text, whatever JSON value the server sent. */
function idText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value) ?? "";
}

function parseArguments(text: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(text || "{}");
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

/** A turn's conversation in the chat-completions format of `kind`, sent to `base`. */
export function chatCompletionConversation(start: ConversationStart, kind: ProviderKind, base: string): Conversation {
  const { model } = start;
  const tools = start.tools.map((t) => ({
    type: "function",
    function: { name: t.name, description: t.description, parameters: t.parameters },
  }));
  const messages: ChatMessage[] = [
    { role: "system", content: start.systemPrompt },
    ...start.history,
    { role: "user", content: start.prompt },
  ];
  const headers: [string, string][] = [["content-type", "application/json"]];
  if (start.key) headers.push(["authorization", `Bearer ${start.key}`]);
  const limitKey = base.includes(openAiApiHost) ? "max_completion_tokens" : "max_tokens";
  const limit = thinksLong(start.reasoning) ? 16384 : 8192;

  return {
    provider: kind,
    base,
    stepIdPrefix: "oai-step",
    stepTitle: (i) => (i === 0 ? `Thinking with ${model}` : `Step ${i + 1} (${model})`),
    send(onProgress, signal, transport) {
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
      return streamChatCompletion(
        `${base}/chat/completions`,
        headers,
        JSON.stringify(payload),
        onProgress,
        signal,
        transport,
      );
    },
    errorText: (status, detail) => `Provider error from ${base} (HTTP ${status}): ${detail}`,
    unreadableNote: "Malformed JSON response from provider",
    unreadableText: (body) => `Provider ${base} returned unreadable JSON: ${body.slice(0, 260)}`,
    unreadableDetail: "unreadable JSON",
    read(reply) {
      const total = isRecord(reply.usage) ? count(reply.usage.total_tokens) : 0;
      const choice = Array.isArray(reply.choices) ? reply.choices[0] : undefined;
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
      return {
        // A local model is free; a reply without usage adds nothing.
        usage: total > 0 ? { tokens: total, costUsd: kind === "ollama" ? 0 : round4((total * 5) / 1_000_000) } : null,
        notes,
        answer: text,
        calls: calls.map((call) => {
          const fn = isRecord(call.function) ? call.function : {};
          return { id: idText(call.id), name: str(fn.name), args: parseArguments(str(fn.arguments)) };
        }),
      };
    },
    addToolResults(results) {
      for (const r of results) messages.push({ role: "tool", tool_call_id: r.id, content: r.output });
    },
  };
}
