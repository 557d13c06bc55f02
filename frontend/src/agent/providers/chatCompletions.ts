// OpenAI-compatible chat completions, streamed as server-sent events.
import type { HeaderPairs } from "../../native/records";
import type { StreamDelta } from "./config";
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
      const index = typeof call.index === "number" && Number.isInteger(call.index) && call.index >= 0 ? call.index : position;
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
