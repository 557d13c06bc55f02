// What the agent loop needs from a wire format: send the conversation so far, read a reply
// into text, notes and tool calls, and carry tool results into the next request. Each format
// builds its own request bodies and keeps its own message history.
import type { ProviderKind, ReasoningLevel } from "../../model/types";
import type { StreamDelta } from "./config";
import type { StreamReply } from "./streamCall";
import type { StreamTransport } from "./transport";

/** A tool as the model is offered it. */
export interface OfferedTool {
  name: string;
  description: string;
  parameters: unknown;
}

/** A message of earlier turns, already trimmed to what is sent. */
export interface PriorMessage {
  role: "user" | "assistant";
  content: string;
}

/** Everything a request of one turn is built from. */
export interface ConversationStart {
  model: string;
  key: string;
  systemPrompt: string;
  history: PriorMessage[];
  prompt: string;
  tools: readonly OfferedTool[];
  reasoning: ReasoningLevel;
}

export interface ToolCallAsk {
  id: string;
  name: string;
  args: Record<string, unknown>;
}

/** One successful reply, read. */
export interface ConversationReply {
  /** The call's usage, or null when the format reports none for it. */
  usage: { tokens: number; costUsd: number } | null;
  /** What the step shows of the reply: reasoning and, where the format says so, text. */
  notes: string[];
  /** The answer text when the reply calls no tools. */
  answer: string;
  calls: ToolCallAsk[];
}

/** Texts and ids a failed or unreadable call is shown with. */
export interface ConversationFailureTexts {
  /** The message's text for an error status or a failed stream. */
  errorText(status: number, detail: string): string;
  /** The step's note, the message's text and the outcome's detail for a reply that is not JSON. */
  unreadableNote: string;
  unreadableText(body: string): string;
  unreadableDetail: string;
}

export interface Conversation extends ConversationFailureTexts {
  readonly provider: ProviderKind;
  /** Where a failed call is said to have gone. */
  readonly base: string;
  readonly stepIdPrefix: string;
  stepTitle(iteration: number): string;
  /** Sends the conversation so far, streaming progress. */
  send(onProgress: (delta: StreamDelta) => void, signal: AbortSignal, transport: StreamTransport): Promise<StreamReply>;
  /** Reads a parsed reply and keeps the model's turn in the history. */
  read(reply: Record<string, unknown>): ConversationReply;
  /** Adds the tool calls' results, in call order, for the next request. */
  addToolResults(results: readonly { id: string; output: string }[]): void;
}

export function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function str(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export const round4 = (value: number) => Math.round(value * 10_000) / 10_000;

/** Extended reasoning asks for a larger reply budget. */
export const thinksLong = (reasoning: ReasoningLevel) => reasoning === "high" || reasoning === "max";
