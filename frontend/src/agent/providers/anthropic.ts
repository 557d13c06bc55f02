// The Anthropic Messages API, streamed as server-sent events.
import type { HeaderPairs } from "../../native/records";
import { anthropicMessagesUrl, anthropicVersion, type StreamDelta } from "./config";
import { count, round4, str, thinksLong, type Conversation, type ConversationStart } from "./conversation";
import { isRecord, runStreamCall, StreamFormat, type StreamReply } from "./streamCall";
import { nativeStreamTransport, type StreamTransport } from "./transport";

interface ContentBlock {
  type: unknown;
  text: string;
  thinking: string;
  id: unknown;
  name: unknown;
  inputJson: string;
}

function parseToolInput(json: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(json || "{}");
    return isRecord(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export class AnthropicFormat extends StreamFormat {
  readonly keyPrefix = "an";
  readonly streamOnlyKeys = ["stream"] as const;
  private text = "";
  private reasoning = "";
  private inputTokens = 0;
  private outputTokens = 0;
  private readonly blocks = new Map<number, ContentBlock>();

  constructor(private readonly onProgress?: (delta: StreamDelta) => void) {
    super();
  }

  onLine(line: string): void {
    if (line.startsWith("event:")) return;
    if (!line.startsWith("data:")) {
      this.rawLines.push(line);
      return;
    }
    const event = this.dataPayload(line);
    if (!event) return;
    switch (event.type) {
      case "message_start": {
        const usage = isRecord(event.message) && isRecord(event.message.usage) ? event.message.usage : {};
        this.inputTokens += count(usage.input_tokens);
        this.outputTokens += count(usage.output_tokens);
        break;
      }
      case "message_delta":
        if (isRecord(event.usage)) {
          const output = count(event.usage.output_tokens);
          if (output !== 0) this.outputTokens = output;
        }
        break;
      case "content_block_start":
        if (typeof event.index === "number" && isRecord(event.content_block)) {
          const block = event.content_block;
          this.blocks.set(event.index, {
            type: block.type,
            text: typeof block.text === "string" ? block.text : "",
            thinking: typeof block.thinking === "string" ? block.thinking : "",
            id: block.id,
            name: block.name,
            inputJson: "",
          });
        }
        break;
      case "content_block_delta":
        if (typeof event.index === "number" && isRecord(event.delta)) this.readDelta(event.index, event.delta);
        break;
      case "message_stop":
        this.markFinished();
        break;
      case "error":
        this.noteProviderError(event.error);
        break;
    }
  }

  private readDelta(index: number, delta: Record<string, unknown>): void {
    const block = this.blocks.get(index);
    if (!block) return;
    if (delta.type === "text_delta" && typeof delta.text === "string" && delta.text) {
      block.text += delta.text;
      this.text += delta.text;
      this.onProgress?.({ text: this.text, reasoning: this.reasoning });
    } else if (delta.type === "thinking_delta" && typeof delta.thinking === "string" && delta.thinking) {
      block.thinking += delta.thinking;
      this.reasoning += delta.thinking;
      this.onProgress?.({ text: this.text, reasoning: this.reasoning });
    } else if (delta.type === "input_json_delta" && typeof delta.partial_json === "string" && delta.partial_json) {
      block.inputJson += delta.partial_json;
    }
  }

  assemble(): unknown {
    const content = [...this.blocks.entries()]
      .sort(([a], [b]) => a - b)
      .map(([, block]) => {
        if (block.type === "tool_use") {
          return { type: "tool_use", id: block.id, name: block.name, input: parseToolInput(block.inputJson) };
        }
        if (block.type === "thinking") return { type: "thinking", thinking: block.thinking };
        return { type: "text", text: block.text };
      });
    return { content, usage: { input_tokens: this.inputTokens, output_tokens: this.outputTokens } };
  }
}

export function streamAnthropicMessages(
  url: string,
  headers: HeaderPairs,
  body: string,
  onProgress?: (delta: StreamDelta) => void,
  signal?: AbortSignal,
  transport: StreamTransport = nativeStreamTransport,
): Promise<StreamReply> {
  return runStreamCall(new AnthropicFormat(onProgress), url, headers, body, signal, transport);
}

type Block = Record<string, unknown>;

/** A turn's conversation in the Messages format: the prompt joins a trailing user message. */
export function anthropicConversation(start: ConversationStart): Conversation {
  const { model } = start;
  const tools = start.tools.map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
  const messages: { role: "user" | "assistant"; content: string | Block[] }[] = start.history.map((m) => ({ ...m }));
  const last = messages[messages.length - 1];
  if (last && last.role === "user") last.content = `${last.content as string}\n\n${start.prompt}`;
  else messages.push({ role: "user", content: start.prompt });
  const headers: [string, string][] = [
    ["content-type", "application/json"],
    ["x-api-key", start.key],
    ["anthropic-version", anthropicVersion],
  ];
  const maxTokens = thinksLong(start.reasoning) ? 8192 : 4096;

  return {
    provider: "anthropic",
    base: anthropicMessagesUrl,
    stepIdPrefix: "an-step",
    stepTitle: (i) => (i === 0 ? `Thinking with ${model}` : `Continuing step ${i + 1}`),
    send(onProgress, signal, transport) {
      const body = JSON.stringify({
        model,
        max_tokens: maxTokens,
        system: start.systemPrompt,
        tools,
        messages,
        stream: true,
      });
      return streamAnthropicMessages(anthropicMessagesUrl, headers, body, onProgress, signal, transport);
    },
    errorText: (status, detail) => `Anthropic API error (HTTP ${status}): ${detail}`,
    unreadableNote: "Malformed JSON response from Anthropic",
    unreadableText: (body) => `Anthropic returned an unreadable response: ${body.slice(0, 260)}`,
    unreadableDetail: "unreadable response",
    read(reply) {
      const usage = isRecord(reply.usage) ? reply.usage : {};
      const tokensIn = count(usage.input_tokens);
      const tokensOut = count(usage.output_tokens);
      const blocks = (Array.isArray(reply.content) ? reply.content : []).filter(isRecord);
      const texts = blocks.filter((b) => b.type === "text" && str(b.text) !== "").map((b) => str(b.text));
      const thinking = blocks
        .filter((b) => b.type === "thinking" && str(b.thinking) !== "")
        .map((b) => `Thinking: ${str(b.thinking)}`);
      const uses = blocks.filter((b) => b.type === "tool_use" && str(b.name) !== "" && str(b.id) !== "");
      // The Messages API refuses empty text blocks in the history it is sent back.
      messages.push({ role: "assistant", content: blocks.filter((b) => !(b.type === "text" && str(b.text) === "")) });
      return {
        usage: { tokens: tokensIn + tokensOut, costUsd: round4((tokensIn * 3 + tokensOut * 15) / 1_000_000) },
        // A final answer is the message itself; text beside tool calls is the step's.
        notes: uses.length ? [...thinking, ...texts] : thinking,
        answer: texts.join("\n\n"),
        calls: uses.map((u) => ({ id: str(u.id), name: str(u.name), args: isRecord(u.input) ? u.input : {} })),
      };
    },
    addToolResults(results) {
      messages.push({
        role: "user",
        content: results.map((r) => ({ type: "tool_result", tool_use_id: r.id, content: r.output })),
      });
    },
  };
}
