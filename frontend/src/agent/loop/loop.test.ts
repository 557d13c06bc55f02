import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { Message } from "../../model/types";
import type { LlmStreamEvent } from "../../native/records";
import type { StreamTransport } from "../providers/transport";
import { FakeWorkspace } from "../tools/testing/fakeCommands";
import { deniedText, iterationLimitText, resolveWireModel, runAgentLoop } from "./index";
import { startFakeProvider, type FakeProvider } from "./testing/fakeProvider.mjs";
import { anthropicReply, chatReply, plainTransport, turnHarness } from "./testing/harness";
import { nodeRelayTransport } from "./testing/nodeTransports";

const anthropicBase = "https://api.anthropic.com/v1";

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ port: 0 });
});
afterAll(() => provider.close());
afterEach(() => {
  provider.reset();
  vi.useRealTimers();
});

/** The relay against the fake provider; the fixed Anthropic address is pointed at it too. */
const relay = (native = true) =>
  nodeRelayTransport({ native, rewriteUrl: (url) => url.replace(anthropicBase, provider.baseUrl) });

const msg = (role: Message["role"], content: string): Message => ({
  id: `m-${Math.random()}`,
  role,
  content,
  timestamp: "",
});

describe("chat completions against the loopback provider", () => {
  it("ends after one call when the reply has no tool calls", async () => {
    const h = turnHarness({ prompt: "hello there", settings: { localModelEndpoint: provider.baseUrl } });
    const transport = relay();
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });

    expect(h.message.content).toBe("Echo: hello there");
    expect(h.message.isStreaming).toBe(false);
    expect(h.steps).toHaveLength(1);
    expect(h.steps[0]).toMatchObject({
      title: "Thinking with velmar-1.5-9b:latest",
      status: "done",
      expanded: false,
      notes: ["Echo: hello there"],
    });
    expect(h.steps[0].id).toMatch(/^oai-step-\d+-0$/);
    expect(h.tokens).toHaveLength(1);
    expect(h.tokens[0][1]).toBe(0); // the local kind is free

    expect(provider.requests).toHaveLength(1);
    const sent = provider.requests[0];
    expect(sent.path).toBe("/v1/chat/completions");
    expect(sent.headers.authorization).toBeUndefined();
    expect(Object.keys(sent.body)).toEqual([
      "model",
      "messages",
      "tools",
      "tool_choice",
      "max_tokens",
      "stream",
      "stream_options",
      "keep_alive",
    ]);
    expect(sent.body).toMatchObject({
      model: "velmar-1.5-9b:latest",
      tool_choice: "auto",
      max_tokens: 8192,
      stream: true,
      stream_options: { include_usage: true },
      keep_alive: "30m",
    });
    const messages = sent.body.messages as { role: string; content: string }[];
    expect(messages.map((m) => m.role)).toEqual(["system", "user"]);
    expect(messages[0].content).toContain("Active workspace root: /w");
    expect((sent.body.tools as unknown[]).length).toBe(8);
  });

  it("runs the tool calls, returns their results and answers, with usage per call", async () => {
    const ws = new FakeWorkspace({ files: { "/w/src/a.ts": "alpha\nbeta" } });
    const h = turnHarness({
      prompt: 'look [[tool:read_file {"path":"src/a.ts"}]]',
      settings: {
        agentProvider: "deepseek",
        apiKeys: { deepseek: "dk" },
        endpointOverrides: { deepseek: provider.baseUrl },
      },
      modelId: "deepseek-chat",
    });
    await runAgentLoop(h.request, { streamTransport: relay(), commands: ws.commands });

    expect(h.message.content).toBe("Tool result received: 1: alpha");
    expect(h.steps.map((s) => s.title)).toEqual(["Running Read src/a.ts", "Step 2 (deepseek-chat)"]);
    expect(h.steps[0].tools).toEqual([
      expect.objectContaining({
        type: "read",
        label: "Read",
        target: "src/a.ts",
        status: "done",
        output: "1: alpha\n2: beta",
      }),
    ]);
    expect(provider.requests[0].headers.authorization).toBe("Bearer dk");
    const second = provider.requests[1].body.messages as {
      role: string;
      content: string | null;
      tool_call_id?: string;
      tool_calls?: unknown[];
    }[];
    const callId = (second.at(-1) as { tool_call_id: string }).tool_call_id;
    expect(callId).toMatch(/^call_\d+_0$/);
    expect(second.slice(-2)).toEqual([
      {
        role: "assistant",
        content: null,
        tool_calls: [
          { id: callId, type: "function", function: { name: "read_file", arguments: '{"path":"src/a.ts"}' } },
        ],
      },
      { role: "tool", tool_call_id: callId, content: "1: alpha\n2: beta" },
    ]);
    expect(h.steps[0].tools[0].id).toBe(callId);
    expect(h.tokens).toHaveLength(2);
    for (const [n, cost] of h.tokens) expect(cost).toBe(Math.round(((n * 5) / 1_000_000) * 10_000) / 10_000);
  });

  it("turns an error status into the provider error text", async () => {
    const h = turnHarness({ prompt: "[[error:401]]", settings: { localModelEndpoint: provider.baseUrl } });
    await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    const body = '{"error":{"message":"Invalid API key","type":"invalid_request_error"}}';
    expect(h.message.content).toBe(`Provider error from ${provider.baseUrl} (HTTP 401): ${body}`);
    expect(h.steps[0].notes).toEqual([`HTTP 401: ${body}`]);
    expect(h.message.isStreaming).toBe(false);
  });

  it("does not pass a stream cut short for an answer", async () => {
    provider.enqueue({ text: "partial answ", cut: true });
    const h = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    expect(h.message.content).toMatch(
      /^Provider error from .* \(HTTP 200\): The model stream ended before the provider finished its reply/,
    );
  });

  it("reports an error inside the stream as a failed call even when [DONE] follows", async () => {
    provider.enqueue({ text: "Sure", streamError: { message: "Rate limit reached", type: "rate_limit_error" } });
    const h = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    const outcome = await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    expect(h.message.content).toBe(
      `Provider error from ${provider.baseUrl} (HTTP 200): Rate limit reached (rate_limit_error)`,
    );
    expect(outcome).toEqual({
      providerError: { provider: "ollama", base: provider.baseUrl, detail: "Rate limit reached (rate_limit_error)" },
    });
  });

  it("takes a reply that ends with a finish reason and no [DONE] as complete", async () => {
    provider.enqueue({ text: "Whole answer.", noDone: true });
    const h = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    const outcome = await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    expect(h.message.content).toBe("Whole answer.");
    expect(h.tokens).toHaveLength(1);
    expect(outcome).toEqual({});
  });

  it("names a refused connection's provider and base in its outcome", async () => {
    const h = turnHarness({ settings: { localModelEndpoint: "http://127.0.0.1:9/v1" } });
    const outcome = await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    expect(h.message.content).toMatch(/^Provider error from http:\/\/127\.0\.0\.1:9\/v1 \(HTTP 0\): /);
    expect(outcome?.providerError).toMatchObject({ provider: "ollama", base: "http://127.0.0.1:9/v1" });
  });

  it("stops a slow stream at once on abort and cancels it", async () => {
    provider.enqueue({ text: "x".repeat(200), chunkSize: 4, delayMs: 40 });
    const h = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    const transport = relay();
    const done = runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    await vi.waitFor(() => expect(h.message.content).toMatch(/^x+$/), { timeout: 2_000 });
    h.controller.abort();
    await done;
    expect(transport.log.cancels).toHaveLength(1);
    expect(h.message.isStreaming).toBe(true); // nothing more written: the turn runner closes it
    expect(h.message.content.length).toBeLessThan(200);
    expect(provider.requests).toHaveLength(1);
  });

  it("shows reasoning while the answer is still empty", async () => {
    provider.enqueue({ reasoning: "Let me think.", text: "", chunkSize: 100 });
    const h = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    expect(h.contents[0]).toBe("Thinking…\n\nLet me think.");
    expect(h.message.content).toBe("Done.");
    expect(h.steps[0].notes).toEqual(["Thinking: Let me think."]);
  });
});

describe("Anthropic against the loopback provider", () => {
  it("streams text and tool use, replays tool results and adds up usage with its prices", async () => {
    provider.enqueue(
      {
        reasoning: "Plan.",
        text: "Listing first.",
        toolCalls: [{ name: "list_dir", arguments: {}, id: "toolu_1" }],
        usage: { input: 1000, output: 2000 },
      },
      { text: "All done.", usage: { input: 10, output: 20 } },
    );
    const ws = new FakeWorkspace({ files: { "/w/a.txt": "a" } });
    const h = turnHarness({
      settings: { agentProvider: "anthropic", apiKey: "sk-ant" },
      modelId: "opus-4.6",
      reasoning: "high",
    });
    await runAgentLoop(h.request, { streamTransport: relay(), commands: ws.commands });

    expect(h.message.content).toBe("All done.");
    expect(h.steps[0]).toMatchObject({ notes: ["Thinking: Plan.", "Listing first."], status: "done" });
    expect(h.steps[0].id).toMatch(/^an-step-\d+-0$/);
    expect(h.steps[1].title).toBe("Continuing step 2");
    expect(h.tokens).toEqual([
      [3000, 0.033],
      [30, 0.0003],
    ]);
    const [first, second] = provider.requests;
    expect(first.path).toBe("/v1/messages");
    expect(first.headers).toMatchObject({
      "x-api-key": "sk-ant",
      "anthropic-version": "2023-06-01",
      "content-type": "application/json",
    });
    expect(Object.keys(first.body)).toEqual(["model", "max_tokens", "system", "tools", "messages", "stream"]);
    expect(first.body).toMatchObject({ model: "claude-opus-4-6", max_tokens: 8192, stream: true });
    expect((first.body.tools as { input_schema: unknown }[])[0]).toHaveProperty("input_schema");
    const replay = second.body.messages as { role: string; content: unknown }[];
    expect(replay[1].role).toBe("assistant");
    expect(replay[2]).toEqual({
      role: "user",
      content: [{ type: "tool_result", tool_use_id: "toolu_1", content: "      a.txt" }],
    });
  });

  it("reports an error status with the Anthropic wording", async () => {
    const h = turnHarness({ prompt: "[[error:401]]", settings: { agentProvider: "anthropic", apiKey: "k" } });
    await runAgentLoop(h.request, { streamTransport: relay(), commands: new FakeWorkspace().commands });
    expect(h.message.content).toMatch(/^Anthropic API error \(HTTP 401\): \{"type":"error"/);
  });
});

describe("the loop with scripted plain replies", () => {
  it("stops a model that always calls a tool after exactly 40 model calls", async () => {
    const { transport, posts } = plainTransport((_, i) =>
      chatReply(null, [{ id: `c${i}`, name: "git_status", arguments: {} }]),
    );
    const h = turnHarness({
      settings: { agentProvider: "openai", apiKey: "k", apiBaseUrl: "https://api.openai.com/v1" },
    });
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    expect(posts).toHaveLength(40);
    expect(h.steps).toHaveLength(40);
    expect(h.message.content).toBe(iterationLimitText);
    expect(h.message.isStreaming).toBe(false);
    // OpenAI's own host takes the newer limit name; no stream keys go in a plain request.
    expect(posts[0].body).toHaveProperty("max_completion_tokens", 8192);
    expect(posts[0].body).not.toHaveProperty("stream");
    expect(posts[0].url).toBe("https://api.openai.com/v1/chat/completions");
  });

  it("stops Anthropic after 40 calls too", async () => {
    const { transport, posts } = plainTransport((_, i) =>
      anthropicReply([{ type: "tool_use", id: `t${i}`, name: "git_status", input: {} }]),
    );
    const h = turnHarness({ settings: { agentProvider: "anthropic", apiKey: "k" } });
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    expect(posts).toHaveLength(40);
    expect(h.message.content).toBe(iterationLimitText);
  });

  it.each([
    ["openai", "OPENAI"],
    ["deepseek", "DEEPSEEK"],
    ["nvidia", "NVIDIA"],
    ["anthropic", "Anthropic"],
  ] as const)("ends at once without a key for %s", async (kind, name) => {
    const { transport, posts } = plainTransport(() => chatReply("x"));
    const h = turnHarness({ settings: { agentProvider: kind, apiKey: "", apiKeys: {} } });
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    expect(posts).toHaveLength(0);
    expect(h.message).toMatchObject({
      isStreaming: false,
      content: `API key required for ${name} harness. Open Settings (Ctrl+,) → Agent Harness & BYOK to add your key, or switch to Local Ollama / CLI Bridge.`,
    });
  });

  it("sends the denial back to the model and leaves the file alone", async () => {
    const ws = new FakeWorkspace({ files: { "/w/a.ts": "old" } });
    const { transport, posts } = plainTransport((_, i) =>
      i === 0
        ? chatReply(null, [
            { id: "c1", name: "edit_file", arguments: { path: "a.ts", old_str: "old", new_str: "new" } },
          ])
        : chatReply("ok"),
    );
    const h = turnHarness({ autonomy: "manual" });
    h.state.approve = () => false;
    await runAgentLoop(h.request, { streamTransport: transport, commands: ws.commands });
    expect(h.approvals).toEqual([
      {
        toolName: "edit_file",
        summary: "Edit a.ts",
        argsPreview: '{\n  "path": "a.ts",\n  "old_str": "old",\n  "new_str": "new"\n}',
      },
    ]);
    expect(h.steps[0].tools[0]).toMatchObject({ status: "error", output: deniedText });
    expect(ws.files.get("/w/a.ts")).toBe("old");
    expect(ws.calls).toEqual([]);
    expect((posts[1].body.messages as { role: string; content: string }[]).at(-1)).toEqual({
      role: "tool",
      tool_call_id: "c1",
      content: deniedText,
    });
  });

  it("marks a cut approval preview so the user knows there is more", async () => {
    const content = "line\n".repeat(200);
    const { transport } = plainTransport((_, i) =>
      i === 0
        ? chatReply(null, [{ id: "c1", name: "create_file", arguments: { path: "big.txt", content } }])
        : chatReply("ok"),
    );
    const h = turnHarness({ autonomy: "manual" });
    const ws = new FakeWorkspace();
    await runAgentLoop(h.request, { streamTransport: transport, commands: ws.commands });
    const preview = h.approvals[0].argsPreview;
    expect(preview.endsWith("\n… (truncated)")).toBe(true);
    expect(preview.length).toBe(400 + "\n… (truncated)".length);
    expect(ws.files.get("/w/big.txt")).toBe(content); // approved by default in the harness
    expect(h.tabs).toHaveLength(1);
    expect(h.steps[0].tools[0].fileTabId).toBe("file-agent-_w_big_txt");
  });

  it("reports a failing tool as a tool error and goes on", async () => {
    const { transport, posts } = plainTransport((_, i) =>
      i === 0
        ? chatReply(null, [
            { id: "c1", name: "read_file", arguments: { path: "missing.ts" } },
            { id: "c2", name: "list_dir", arguments: "not json" },
          ])
        : chatReply("recovered"),
    );
    const h = turnHarness();
    const ws = new FakeWorkspace({ files: { "/w/x": "" } });
    await runAgentLoop(h.request, { streamTransport: transport, commands: ws.commands });
    expect(h.steps[0].tools[0]).toMatchObject({ status: "error" });
    expect(h.steps[0].tools[0].output).toMatch(/^Tool error: Failed to read \/w\/missing\.ts/);
    expect(h.steps[0].tools[1]).toMatchObject({ status: "done", output: "      x", target: "." });
    expect(h.message.content).toBe("recovered");
    expect(posts).toHaveLength(2);
  });

  it("refuses a changing tool the model calls in Spec Mode, without asking or running", async () => {
    const ws = new FakeWorkspace();
    const { transport, posts } = plainTransport((_, i) =>
      i === 0
        ? chatReply(null, [{ id: "c1", name: "execute_command", arguments: { command: "rm -rf build" } }])
        : chatReply("spec"),
    );
    const h = turnHarness({ specMode: true, autonomy: "manual" });
    await runAgentLoop(h.request, { streamTransport: transport, commands: ws.commands });
    expect(h.approvals).toEqual([]);
    expect(ws.calls).toEqual([]);
    expect(h.steps[0].tools[0]).toMatchObject({ status: "error" });
    expect(h.steps[0].tools[0].output).toMatch(/^Spec Mode is active: execute_command was not run/);
    expect((posts[0].body.tools as unknown[]).length).toBe(5);
    expect((posts[0].body.messages as { content: string }[])[0].content).toContain("SPEC MODE IS ACTIVE");
  });

  it("ends without another model call when aborted during the approval wait", async () => {
    const { transport, posts } = plainTransport(() =>
      chatReply(null, [
        { id: "c1", name: "execute_command", arguments: { command: "make" } },
        { id: "c2", name: "git_status", arguments: {} },
      ]),
    );
    const h = turnHarness({ autonomy: "low" });
    h.state.approve = () => {
      h.controller.abort(); // Stop answers the pending approval with a denial
      return false;
    };
    const ws = new FakeWorkspace();
    await runAgentLoop(h.request, { streamTransport: transport, commands: ws.commands });
    expect(h.steps[0].tools.map((t) => [t.id, t.status, t.output])).toEqual([["c1", "error", deniedText]]);
    expect(posts).toHaveLength(1);
    expect(ws.calls).toEqual([]);
  });

  it("runs no later tool of a reply once aborted during a tool", async () => {
    const ws = new FakeWorkspace({ shell: () => ({ stdout: "built" }) });
    const h = turnHarness();
    const commands = {
      ...ws.commands,
      runShellCommand: async (cwd: string, command: string) => {
        h.controller.abort();
        return ws.commands.runShellCommand(cwd, command);
      },
    };
    const { transport, posts } = plainTransport(() =>
      chatReply(null, [
        { id: "c1", name: "execute_command", arguments: { command: "make" } },
        { id: "c2", name: "git_status", arguments: {} },
      ]),
    );
    await runAgentLoop(h.request, { streamTransport: transport, commands });
    expect(h.steps[0].tools).toHaveLength(1);
    expect(h.steps[0].tools[0]).toMatchObject({ status: "done", output: "built\nExit code: 0 (5ms)" });
    expect(posts).toHaveLength(1);
    expect(ws.names).toEqual(["runShellCommand"]);
  });

  it("does nothing at all when the turn is already stopped", async () => {
    for (const agentProvider of ["ollama", "anthropic", "cli", "demo"] as const) {
      const ws = new FakeWorkspace();
      const { transport, posts } = plainTransport(() => chatReply("x"));
      const h = turnHarness({ settings: { agentProvider, apiKey: "k" } });
      h.controller.abort();
      await runAgentLoop(h.request, { streamTransport: transport, commands: ws.commands });
      expect([posts.length, ws.calls.length, h.state.updates]).toEqual([0, 0, 0]);
    }
  });

  it("records chat usage only when the reply has some", async () => {
    const { transport } = plainTransport((_, i) =>
      i === 0
        ? chatReply(null, [{ id: "c", name: "git_status", arguments: {} }])
        : chatReply("", [], { total_tokens: 2000 }),
    );
    const h = turnHarness({ settings: { agentProvider: "nvidia", apiKeys: { nvidia: "n" } } });
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    expect(h.tokens).toEqual([[2000, 0.01]]);
    expect(h.message.content).toBe("Done.");
  });

  it("reports unreadable replies", async () => {
    const chat = plainTransport(() => ({ status: 200, body: "<html>oops</html>", error: null }));
    const h = turnHarness({ settings: { localModelEndpoint: "http://127.0.0.1:9/v1/" } });
    await runAgentLoop(h.request, { streamTransport: chat.transport, commands: new FakeWorkspace().commands });
    expect(h.message.content).toBe("Provider http://127.0.0.1:9/v1 returned unreadable JSON: <html>oops</html>");
    expect(h.steps[0].notes).toEqual(["Malformed JSON response from provider"]);

    const an = plainTransport(() => ({ status: 200, body: "null", error: null }));
    const a = turnHarness({ settings: { agentProvider: "anthropic", apiKey: "k" } });
    await runAgentLoop(a.request, { streamTransport: an.transport, commands: new FakeWorkspace().commands });
    expect(a.message.content).toBe("Anthropic returned an unreadable response: null");
  });

  it("joins Anthropic text blocks with a blank line and puts the prompt after a trailing user message", async () => {
    const { transport, posts } = plainTransport(() =>
      anthropicReply([
        { type: "text", text: "One." },
        { type: "text", text: "" },
        { type: "text", text: "Two." },
      ]),
    );
    const history = [msg("user", "first"), msg("assistant", "  "), msg("user", "again")];
    const h = turnHarness({ prompt: "third", history, settings: { agentProvider: "anthropic", apiKey: "k" } });
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    expect(h.message.content).toBe("One.\n\nTwo.");
    expect(posts[0].body.messages).toEqual([{ role: "user", content: "first\n\nagain\n\nthird" }]);

    const chat = plainTransport(() => chatReply("ok"));
    const c = turnHarness({ prompt: "third", history: [msg("user", "lonely")] });
    await runAgentLoop(c.request, { streamTransport: chat.transport, commands: new FakeWorkspace().commands });
    expect((chat.posts[0].body.messages as { role: string }[]).map((m) => m.role)).toEqual(["system", "user", "user"]);
  });

  it("sends no empty text block back to Anthropic", async () => {
    const { transport, posts } = plainTransport((_, i) =>
      i === 0
        ? anthropicReply([
            { type: "thinking", thinking: "hm" },
            { type: "text", text: "" },
            { type: "tool_use", id: "t1", name: "git_status", input: {} },
            { type: "text", text: "" },
          ])
        : anthropicReply([{ type: "text", text: "fine" }]),
    );
    const h = turnHarness({ settings: { agentProvider: "anthropic", apiKey: "k" } });
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands });
    const replay = posts[1].body.messages as { role: string; content: unknown }[];
    expect(replay[1]).toEqual({
      role: "assistant",
      content: [
        { type: "thinking", thinking: "hm" },
        { type: "tool_use", id: "t1", name: "git_status", input: {} },
      ],
    });
    expect(h.message.content).toBe("fine");
  });

  it("rejects when the stream command itself fails", async () => {
    const transport: StreamTransport = {
      ...plainTransport(() => chatReply("x")).transport,
      isNative: () => true,
      post: async () => {
        throw "Invalid header name";
      },
    };
    const h = turnHarness();
    await expect(
      runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands }),
    ).rejects.toBe("Invalid header name");
  });
});

describe("live text", () => {
  it("shows progress at most every 90 ms per request, the first at once", async () => {
    let clock = 1_000;
    const offsets = [0, 50, 91, 120, 200, 300, 390];
    const transport: StreamTransport = {
      isNative: () => true,
      waitTimeoutMs: 1_000,
      now: () => clock,
      cancel: async () => true,
      plainPost: async () => ({ status: 0, body: "", error: null }),
      listen: async (handler) => {
        (transport as unknown as { handler: (e: LlmStreamEvent) => void }).handler = handler;
        return () => {};
      },
      post: async (_url, _headers, _body, key) => {
        const emit = (transport as unknown as { handler: (e: LlmStreamEvent) => void }).handler;
        offsets.forEach((offset, i) => {
          clock = 1_000 + offset;
          emit({
            key,
            kind: "line",
            line: `data: ${JSON.stringify({ choices: [{ delta: { content: String(i) } }] })}`,
          });
        });
        emit({ key, kind: "line", line: "data: [DONE]" });
        emit({ key, kind: "status", code: "200" });
        emit({ key, kind: "end", exitCode: 0, cancelled: false, stderr: "" });
        return null;
      },
    };
    const h = turnHarness();
    await runAgentLoop(h.request, {
      streamTransport: transport,
      commands: new FakeWorkspace().commands,
      now: () => clock,
    });
    // shown at 0, 91, 200, 300 (each more than 90 ms after the last one shown), then the answer
    expect(h.contents).toEqual(["0", "012", "01234", "012345", "0123456"]);
  });
});

describe("live text before a tool call", () => {
  /** A relay that plays the text in quick pieces, then one tool call, on a clock the test moves. */
  function quickTextThenTool(format: "chat" | "anthropic") {
    let clock = 5_000;
    let handler: (e: LlmStreamEvent) => void = () => {};
    let calls = 0;
    const pieces = ["Let me l", "ook around ", "first."];
    const transport: StreamTransport = {
      isNative: () => true,
      waitTimeoutMs: 1_000,
      now: () => clock,
      cancel: async () => true,
      plainPost: async () => ({ status: 0, body: "", error: null }),
      listen: async (h) => {
        handler = h;
        return () => {};
      },
      post: async (_url, _headers, _body, key) => {
        const line = (value: unknown) => handler({ key, kind: "line", line: `data: ${JSON.stringify(value)}` });
        const first = calls++ === 0;
        if (format === "chat") {
          if (first) {
            for (const piece of pieces) {
              clock += 10;
              line({ choices: [{ delta: { content: piece } }] });
            }
            line({
              choices: [
                {
                  delta: {
                    tool_calls: [
                      { index: 0, id: "c1", function: { name: "execute_command", arguments: '{"command":"ls"}' } },
                    ],
                  },
                },
              ],
            });
          } else {
            line({ choices: [{ delta: { content: "Listed." } }] });
          }
          handler({ key, kind: "line", line: "data: [DONE]" });
        } else {
          line({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } });
          for (const piece of first ? pieces : ["Listed."]) {
            clock += 10;
            line({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: piece } });
          }
          if (first) {
            line({
              type: "content_block_start",
              index: 1,
              content_block: { type: "tool_use", id: "t1", name: "execute_command" },
            });
            line({
              type: "content_block_delta",
              index: 1,
              delta: { type: "input_json_delta", partial_json: '{"command":"ls"}' },
            });
          }
          line({ type: "message_stop" });
        }
        handler({ key, kind: "status", code: "200" });
        handler({ key, kind: "end", exitCode: 0, cancelled: false, stderr: "" });
        return null;
      },
    };
    return { transport, now: () => clock };
  }

  it.each([
    ["chat completions", "chat", { localModelEndpoint: "http://127.0.0.1:9/v1" }],
    ["Anthropic", "anthropic", { agentProvider: "anthropic", apiKey: "k" }],
  ] as const)("%s: the whole text shows while the approval waits", async (_name, format, settings) => {
    const { transport, now } = quickTextThenTool(format);
    const h = turnHarness({ autonomy: "manual", settings });
    const shownAtApproval: string[] = [];
    h.state.approve = () => {
      shownAtApproval.push(h.message.content);
      return true;
    };
    await runAgentLoop(h.request, { streamTransport: transport, commands: new FakeWorkspace().commands, now });
    expect(shownAtApproval).toEqual(["Let me look around first."]);
    expect(h.message.content).toBe("Listed.");
  });
});

describe("the cli kind", () => {
  it("runs the bridge command once with the quoted prompt and shows its output", async () => {
    const ws = new FakeWorkspace({
      shell: () => ({ stdout: "  did it \n", stderr: "", exitCode: 0, durationMs: 1234 }),
    });
    const h = turnHarness({ prompt: "fix Bob's bug", settings: { agentProvider: "cli", cliBridgeCommand: "  " } });
    await runAgentLoop(h.request, { commands: ws.commands });
    expect(ws.calls).toEqual([{ name: "runShellCommand", args: ["/w", "frim exec 'fix Bob'\\''s bug'"] }]);
    expect(h.message).toMatchObject({ content: "did it", isStreaming: false });
    expect(h.steps[0]).toMatchObject({ title: "Running CLI agent (frim exec)", status: "done" });
    expect(h.steps[0].id).toMatch(/^cli-\d+$/);
    expect(h.steps[0].tools[0]).toMatchObject({
      id: `tl-${h.steps[0].id}`,
      target: 'frim exec "fix Bob\'s bug"',
      status: "done",
      durationMs: 1234,
      output: "  did it \n",
    });
  });

  it("shows standard output after a non-zero exit with empty standard error", async () => {
    const ws = new FakeWorkspace({ shell: () => ({ stdout: "usage: agent", stderr: "", exitCode: 2 }) });
    const h = turnHarness({ settings: { agentProvider: "cli", cliBridgeCommand: "agent run" } });
    await runAgentLoop(h.request, { commands: ws.commands });
    expect(h.message.content).toBe("CLI exited with code 2:\nusage: agent");
    expect(h.steps[0].tools[0]).toMatchObject({ status: "error", output: "usage: agent" });

    const silent = new FakeWorkspace({ shell: () => ({ exitCode: 0 }) });
    const s = turnHarness({ settings: { agentProvider: "cli" } });
    await runAgentLoop(s.request, { commands: silent.commands });
    expect(s.message.content).toBe("CLI agent completed successfully.");
    expect(s.steps[0].tools[0].output).toBe("Exit code 0");
  });

  it("quotes for Windows paths and runs over SSH with 300 s", async () => {
    const ws = new FakeWorkspace();
    const win = turnHarness({ prompt: "it's", workspacePath: "C:\\src", settings: { agentProvider: "cli" } });
    await runAgentLoop(win.request, { commands: ws.commands });
    expect(ws.calls[0].args[1]).toBe("frim exec 'it''s'");

    const remote = { host: "web1", port: 22, user: "u" };
    const r = turnHarness({ prompt: "go", workspacePath: "/srv/app", remote, settings: { agentProvider: "cli" } });
    await runAgentLoop(r.request, { commands: ws.commands });
    expect(ws.calls[1]).toEqual({
      name: "sshExecCommand",
      args: [remote, "cd '/srv/app' || exit 1\nfrim exec 'go'", 300_000],
    });
  });
});

describe("the demo kind", () => {
  it("waits 900 ms, searches for the prompt's first word and writes the summary", async () => {
    vi.useFakeTimers();
    const ws = new FakeWorkspace({ files: { "/w/src/auth.ts": "export const login = 1;" } });
    const h = turnHarness({ prompt: "  login flow", settings: { agentProvider: "demo" } });
    const done = runAgentLoop(h.request, { commands: ws.commands });
    await vi.advanceTimersByTimeAsync(899);
    expect(ws.calls).toEqual([]);
    expect(h.steps[0]).toMatchObject({ title: "Inspecting workspace & applying update (Demo)", status: "running" });
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(ws.calls).toEqual([{ name: "grepWorkspace", args: ["/w", "login", 8] }]);
    expect(h.steps[0].tools[0]).toEqual({
      id: "tl-demo-1",
      type: "grep",
      label: "Grep",
      target: '("  login flow")',
      status: "done",
      durationMs: 74,
      output: "src/auth.ts:1: export const login = 1;",
    });
    expect(h.message).toMatchObject({ isStreaming: false, content: "", summaryTitle: "Demo Harness Output:" });
  });

  it("writes nothing more when stopped during the pause", async () => {
    vi.useFakeTimers();
    const ws = new FakeWorkspace();
    const h = turnHarness({ settings: { agentProvider: "demo" }, specMode: true, prompt: "" });
    const done = runAgentLoop(h.request, { commands: ws.commands });
    expect(h.steps[0].title).toBe("Drafting implementation spec (Demo)");
    await vi.advanceTimersByTimeAsync(300);
    const updates = h.state.updates;
    h.controller.abort();
    await done; // at once, not after the remaining 600 ms
    expect(h.state.updates).toBe(updates);
    expect(ws.calls).toEqual([]);
  });

  it("searches for auth when the prompt is empty, over SSH when remote", async () => {
    vi.useFakeTimers();
    const ws = new FakeWorkspace();
    const remote = { host: "h", user: "u" };
    const h = turnHarness({ prompt: "   ", remote, settings: { agentProvider: "demo" } });
    const done = runAgentLoop(h.request, { commands: ws.commands });
    await vi.advanceTimersByTimeAsync(900);
    await done;
    expect(ws.calls).toEqual([{ name: "sshGrepWorkspace", args: [remote, "/w", "/w", "auth", 8] }]);
    expect(h.steps[0].tools[0].output).toBe("Workspace scanned cleanly.");
  });
});

describe("resolveWireModel", () => {
  it.each([
    [{ agentProvider: "ollama" }, "frim-core", "velmar-1.5-9b:latest"], // the legacy override wins
    [{ agentProvider: "ollama", customModelOverride: "" }, "frim-core", "gpt-4.1-mini"],
    [{ agentProvider: "ollama", customModelOverride: "" }, "my-local", "my-local"],
    [{ agentProvider: "ollama", customModelOverride: "" }, "", "velmar-1.5-9b:latest"],
    [{ agentProvider: "anthropic" }, "sonnet-4.6", "claude-sonnet-4-6"],
    [{ agentProvider: "anthropic" }, "", "claude-sonnet-4-6"],
    [{ agentProvider: "anthropic", customModelOverrides: { anthropic: " claude-x " } }, "opus-4.6", "claude-x"],
    [{ agentProvider: "nvidia" }, "", "meta/llama-3.3-70b-instruct"],
    [{ agentProvider: "openai" }, "toString", "toString"],
  ] as const)("%j with %j", (settings, modelId, expected) => {
    const h = turnHarness({ settings: settings as never, modelId });
    expect(resolveWireModel(h.request)).toBe(expected);
  });
});
