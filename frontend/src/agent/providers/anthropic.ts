// The Anthropic Messages API, streamed as server-sent events.
import type { HeaderPairs } from "../../native/records";
import type { StreamDelta } from "./config";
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

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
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
