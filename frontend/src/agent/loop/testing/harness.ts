// A turn request whose callbacks keep the assistant message the way the session would, so
// loop tests can read what a user would see.
import { defaultSettings } from "../../../model/defaults";
import type { FileTab, Message, Settings } from "../../../model/types";
import type { HttpJsonResponse } from "../../../native/records";
import type { StreamTransport } from "../../providers/transport";
import type { AgentTurnRequest } from "../types";

export interface ApprovalAsk {
  toolName: string;
  summary: string;
  argsPreview: string;
}

export function turnHarness(
  over: Partial<Omit<AgentTurnRequest, "settings" | "callbacks">> & { settings?: Partial<Settings> } = {},
) {
  const { settings, ...rest } = over;
  let message: Message = {
    id: "msg-a-1",
    role: "assistant",
    content: "",
    timestamp: "Now",
    isStreaming: true,
    steps: [],
  };
  const tokens: [number, number][] = [];
  const tabs: FileTab[] = [];
  const approvals: ApprovalAsk[] = [];
  const contents: string[] = [];
  const controller = new AbortController();
  const state = {
    updates: 0,
    approve: (() => true) as (ask: ApprovalAsk) => boolean | Promise<boolean>,
  };
  const request: AgentTurnRequest = {
    prompt: "hello",
    history: [],
    workspacePath: "/w",
    modelId: "velmar-1.5",
    reasoning: "medium",
    autonomy: "medium",
    specMode: false,
    settings: { ...defaultSettings, ...settings },
    signal: controller.signal,
    remote: null,
    skills: [],
    ...rest,
    callbacks: {
      onUpdateMessage: (updater) => {
        const before = message.content;
        message = updater(message);
        state.updates++;
        if (message.content !== before) contents.push(message.content);
      },
      onFileModified: (tab) => void tabs.push(tab),
      onTokensAdded: (n, cost) => void tokens.push([n, cost]),
      onRequestApproval: async (toolName, summary, argsPreview) => {
        const ask = { toolName, summary, argsPreview };
        approvals.push(ask);
        return state.approve(ask);
      },
    },
  };
  return {
    request,
    controller,
    tokens,
    tabs,
    approvals,
    contents,
    state,
    get message() {
      return message;
    },
    get steps() {
      return message.steps ?? [];
    },
  };
}

/**
 * A transport like the page's outside the shell: each model call is one plain request whose
 * reply the test computes from the request body.
 */
export function plainTransport(
  answer: (body: Record<string, unknown>, call: number) => HttpJsonResponse | Promise<HttpJsonResponse>,
) {
  const posts: { url: string; headers: [string, string][]; body: Record<string, unknown> }[] = [];
  const transport: StreamTransport = {
    isNative: () => false,
    listen: async () => () => {},
    post: async () => null,
    cancel: async () => true,
    plainPost: async (url, headers, body) => {
      const parsed = JSON.parse(body) as Record<string, unknown>;
      posts.push({ url, headers: headers.map(([n, v]) => [n, v] as [string, string]), body: parsed });
      return answer(parsed, posts.length - 1);
    },
    waitTimeoutMs: 1_000,
    now: () => Date.now(),
  };
  return { transport, posts };
}

export const ok = (value: unknown): HttpJsonResponse => ({ status: 200, body: JSON.stringify(value), error: null });

export function chatReply(
  text: string | null,
  calls: { id: string; name: string; arguments: unknown }[] = [],
  usage?: unknown,
) {
  const message: Record<string, unknown> = { role: "assistant", content: text };
  if (calls.length) {
    message.tool_calls = calls.map((c) => ({
      id: c.id,
      type: "function",
      function: {
        name: c.name,
        arguments: typeof c.arguments === "string" ? c.arguments : JSON.stringify(c.arguments),
      },
    }));
  }
  const reply: Record<string, unknown> = { choices: [{ message }] };
  if (usage) reply.usage = usage;
  return ok(reply);
}

export function anthropicReply(content: unknown[], usage = { input_tokens: 0, output_tokens: 0 }) {
  return ok({ content, usage });
}
