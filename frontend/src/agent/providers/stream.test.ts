import { afterEach, describe, expect, it, vi } from "vitest";
import type { HttpJsonResponse, LlmStreamEvent } from "../../native/records";
import { streamAnthropicMessages } from "./anthropic";
import { streamChatCompletion } from "./chatCompletions";
import type { StreamDelta } from "./config";
import type { StreamTransport } from "./transport";

type Emit = (event: Omit<LlmStreamEvent, "key">, key?: string) => void;

/**
 * A relay that plays a script of `frim-llm-stream` events for each request, the way the native
 * side does: lines, then the status line, then the end event, then the command's reply.
 */
function fakeRelay(
  script: (emit: Emit, key: string) => unknown | Promise<unknown>,
  over: Partial<StreamTransport> = {},
) {
  let handlers: ((e: LlmStreamEvent) => void)[] = [];
  const log = {
    listens: 0,
    unlistens: 0,
    posts: [] as { url: string; headers: unknown; body: string; key: string; subscribed: boolean }[],
    cancels: [] as string[],
    plain: [] as { url: string; body: string }[],
    get listening() {
      return handlers.length;
    },
  };
  const transport: StreamTransport = {
    isNative: () => true,
    listen: async (handler) => {
      log.listens++;
      handlers.push(handler);
      return () => {
        log.unlistens++;
        handlers = handlers.filter((h) => h !== handler);
      };
    },
    post: async (url, headers, body, key) => {
      log.posts.push({ url, headers, body, key, subscribed: handlers.length > 0 });
      const emit: Emit = (event, otherKey) => {
        for (const h of [...handlers]) h({ key: otherKey ?? key, ...event } as LlmStreamEvent);
      };
      return script(emit, key);
    },
    cancel: async (key) => {
      log.cancels.push(key);
      return true;
    },
    plainPost: async (url, _headers, body) => {
      log.plain.push({ url, body });
      return { status: 200, body: '{"plain":true}', error: null };
    },
    waitTimeoutMs: 200,
    now: () => 1_700_000_000_000,
    ...over,
  };
  return { transport, log };
}

/** Emits SSE text as line events, then the status line and a normal end. */
function playSse(emit: Emit, lines: string[], { status = "200", exitCode = 0, stderr = "" } = {}) {
  for (const line of lines) emit({ kind: "line", line });
  emit({ kind: "line", line: "" });
  emit({ kind: "status", code: status });
  emit({ kind: "end", exitCode, cancelled: false, stderr });
  return null;
}

const data = (value: unknown) => `data: ${JSON.stringify(value)}`;
const parse = (reply: HttpJsonResponse) => JSON.parse(reply.body);

const anthropicScript = [
  "event: message_start",
  data({ type: "message_start", message: { usage: { input_tokens: 120, output_tokens: 2 } } }),
  "event: ping",
  data({ type: "ping" }),
  data({ type: "content_block_start", index: 0, content_block: { type: "thinking", thinking: "" } }),
  data({ type: "content_block_delta", index: 0, delta: { type: "thinking_delta", thinking: "Look at " } }),
  data({ type: "content_block_delta", index: 0, delta: { type: "thinking_delta", thinking: "the file." } }),
  data({ type: "content_block_delta", index: 0, delta: { type: "signature_delta", signature: "abc" } }),
  data({ type: "content_block_stop", index: 0 }),
  data({ type: "content_block_start", index: 1, content_block: { type: "text", text: "" } }),
  data({ type: "content_block_delta", index: 1, delta: { type: "text_delta", text: "Reading " } }),
  data({ type: "content_block_delta", index: 1, delta: { type: "text_delta", text: "it now." } }),
  data({
    type: "content_block_start",
    index: 2,
    content_block: { type: "tool_use", id: "toolu_1", name: "read_file", input: {} },
  }),
  data({ type: "content_block_delta", index: 2, delta: { type: "input_json_delta", partial_json: '{"pa' } }),
  data({ type: "content_block_delta", index: 2, delta: { type: "input_json_delta", partial_json: "" } }),
  data({ type: "content_block_delta", index: 2, delta: { type: "input_json_delta", partial_json: 'th":"src/a.ts"}' } }),
  data({
    type: "content_block_start",
    index: 3,
    content_block: { type: "tool_use", id: "toolu_2", name: "list_directory" },
  }),
  data({ type: "content_block_start", index: 4, content_block: { type: "tool_use", id: "toolu_3", name: "grep" } }),
  data({ type: "content_block_delta", index: 4, delta: { type: "input_json_delta", partial_json: '{"broken' } }),
  data({ type: "content_block_delta", index: 9, delta: { type: "text_delta", text: "never started" } }),
  "data: {not json",
  data({ type: "message_delta", delta: { stop_reason: "tool_use" }, usage: { output_tokens: 0 } }),
  data({ type: "message_delta", delta: { stop_reason: "tool_use" }, usage: { output_tokens: 57 } }),
  "event: message_stop",
  data({ type: "message_stop" }),
];

describe("streamAnthropicMessages", () => {
  it("assembles text, thinking and tool_use blocks with the usage", async () => {
    const { transport, log } = fakeRelay((emit) => playSse(emit, anthropicScript));
    const progress: StreamDelta[] = [];
    const reply = await streamAnthropicMessages(
      "https://api.anthropic.com/v1/messages",
      [["content-type", "application/json"]],
      '{"stream":true}',
      (d) => progress.push(d),
      undefined,
      transport,
    );
    expect(reply.status).toBe(200);
    expect(reply.error).toBeNull();
    expect(parse(reply)).toEqual({
      content: [
        { type: "thinking", thinking: "Look at the file." },
        { type: "text", text: "Reading it now." },
        { type: "tool_use", id: "toolu_1", name: "read_file", input: { path: "src/a.ts" } },
        { type: "tool_use", id: "toolu_2", name: "list_directory", input: {} },
        { type: "tool_use", id: "toolu_3", name: "grep", input: {} },
      ],
      usage: { input_tokens: 120, output_tokens: 57 },
    });
    expect(progress).toEqual([
      { text: "", reasoning: "Look at " },
      { text: "", reasoning: "Look at the file." },
      { text: "Reading ", reasoning: "Look at the file." },
      { text: "Reading it now.", reasoning: "Look at the file." },
    ]);
    expect(log.posts).toHaveLength(1);
    expect(log.posts[0]).toMatchObject({
      url: "https://api.anthropic.com/v1/messages",
      body: '{"stream":true}',
      subscribed: true,
    });
    expect(log.posts[0].key).toMatch(/^an[0-9a-z]+$/);
    expect(log.posts[0].key.slice(2, -6)).toBe((1_700_000_000_000).toString(36));
    expect(log.listening).toBe(0);
  });

  it("gives a 401 without data lines as status and raw body", async () => {
    const body = '{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}';
    const { transport } = fakeRelay((emit) => {
      emit({ kind: "line", line: body });
      emit({ kind: "status", code: "401" });
      emit({ kind: "end", exitCode: 0, cancelled: false, stderr: "" });
      return null;
    });
    expect(await streamAnthropicMessages("u", [], "{}", undefined, undefined, transport)).toEqual({
      status: 401,
      body,
      error: null,
    });
  });

  it("reports an error event in the middle of the stream instead of a finished reply", async () => {
    const { transport } = fakeRelay((emit) =>
      playSse(emit, [
        data({ type: "message_start", message: { usage: { input_tokens: 5 } } }),
        data({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }),
        data({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text: "Half an ans" } }),
        "event: error",
        data({ type: "error", error: { type: "overloaded_error", message: "Overloaded" } }),
      ]),
    );
    const reply = await streamAnthropicMessages("u", [], "{}", undefined, undefined, transport);
    expect(reply).toMatchObject({ status: 200, failed: true, error: "Overloaded (overloaded_error)" });
    expect(parse(reply).content).toEqual([{ type: "text", text: "Half an ans" }]);
  });
});

describe("streamChatCompletion", () => {
  it("assembles content, reasoning, tool calls and usage", async () => {
    const chunk = (delta: unknown) => data({ choices: [{ index: 0, delta }] });
    const { transport } = fakeRelay((emit) =>
      playSse(emit, [
        ": keep-alive comment",
        chunk({ role: "assistant", content: "" }),
        chunk({ reasoning_content: "Plan" }),
        chunk({ reasoning: "ning" }),
        chunk({ content: "Let me " }),
        chunk({ content: "check." }),
        chunk({
          tool_calls: [{ index: 1, id: "call_b", type: "function", function: { name: "grep", arguments: "" } }],
        }),
        chunk({
          tool_calls: [{ index: 0, id: "call_a", type: "function", function: { name: "read_", arguments: "" } }],
        }),
        chunk({ tool_calls: [{ index: 0, function: { name: "file", arguments: '{"path":' } }] }),
        chunk({ tool_calls: [{ index: 1, function: { arguments: '{"pattern":"x"}' } }] }),
        chunk({ tool_calls: [{ index: 0, function: { arguments: '"a.ts"}' } }] }),
        "data: {broken",
        data({ choices: [], usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 } }),
        "data: [DONE]",
      ]),
    );
    const progress: StreamDelta[] = [];
    const reply = await streamChatCompletion("u", [], "{}", (d) => progress.push(d), undefined, transport);
    expect(reply.status).toBe(200);
    expect(parse(reply)).toEqual({
      choices: [
        {
          message: {
            role: "assistant",
            content: "Let me check.",
            reasoning: "Planning",
            reasoning_content: "Planning",
            tool_calls: [
              { id: "call_a", type: "function", function: { name: "read_file", arguments: '{"path":"a.ts"}' } },
              { id: "call_b", type: "function", function: { name: "grep", arguments: '{"pattern":"x"}' } },
            ],
          },
        },
      ],
      usage: { prompt_tokens: 10, completion_tokens: 5, total_tokens: 15 },
    });
    expect(progress.map((d) => d.text + "|" + d.reasoning)).toEqual([
      "|Plan",
      "|Planning",
      "Let me |Planning",
      "Let me check.|Planning",
    ]);
  });

  it("places calls without an index by their position and names calls without an id", async () => {
    const { transport, log } = fakeRelay((emit) =>
      playSse(emit, [
        data({
          choices: [
            {
              delta: {
                tool_calls: [
                  { function: { name: "read_file", arguments: '{"path":"a"}' } },
                  { function: { name: "read_file", arguments: '{"path":"b"}' } },
                ],
              },
            },
          ],
        }),
        "data: [DONE]",
      ]),
    );
    const reply = await streamChatCompletion("u", [], "{}", undefined, undefined, transport);
    const calls = parse(reply).choices[0].message.tool_calls;
    expect(calls.map((c: { function: { arguments: string } }) => c.function.arguments)).toEqual([
      '{"path":"a"}',
      '{"path":"b"}',
    ]);
    const ids = calls.map((c: { id: string }) => c.id);
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) expect(id).toContain(log.posts[0].key);
    expect(parse(reply).choices[0].message.content).toBeNull();
    expect(parse(reply).choices[0].message).not.toHaveProperty("reasoning");
  });

  it("answers a provider's plain error body with its status", async () => {
    const body = '{"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}}';
    const { transport } = fakeRelay((emit) => {
      emit({ kind: "line", line: "{" });
      emit({ kind: "line", line: body.slice(1) });
      emit({ kind: "status", code: "401" });
      emit({ kind: "end", exitCode: 0, cancelled: false, stderr: "" });
      return null;
    });
    expect(await streamChatCompletion("u", [], "{}", undefined, undefined, transport)).toEqual({
      status: 401,
      body: "{\n" + body.slice(1),
      error: null,
    });
  });

  it("ignores events of other streams", async () => {
    const { transport } = fakeRelay((emit) => {
      emit({ kind: "line", line: data({ choices: [{ delta: { content: "theirs" } }] }) }, "s-other");
      emit({ kind: "end", exitCode: 0, cancelled: false, stderr: "" }, "s-other");
      return playSse(emit, [data({ choices: [{ delta: { content: "mine" } }] }), "data: [DONE]"]);
    });
    const reply = await streamChatCompletion("u", [], "{}", undefined, undefined, transport);
    expect(parse(reply).choices[0].message.content).toBe("mine");
  });

  it("waits for the command's reply even after [DONE]", async () => {
    let answer!: () => void;
    const { transport } = fakeRelay(
      (emit) =>
        new Promise((resolve) => {
          emit({ kind: "line", line: data({ choices: [{ delta: { content: "ok" } }] }) });
          emit({ kind: "line", line: "data: [DONE]" });
          answer = () => resolve(null);
        }),
    );
    let settled = false;
    const call = streamChatCompletion("u", [], "{}", undefined, undefined, transport).then((r) => {
      settled = true;
      return r;
    });
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).toBe(false);
    answer();
    expect((await call).status).toBe(200);
  });

  // How a stream ends decides whether its reply counts as a finished answer.
  const chunk = (choice: Record<string, unknown>) => data({ choices: [{ index: 0, ...choice }] });
  const text = chunk({ delta: { content: "All good" } });
  const finish = chunk({ delta: {}, finish_reason: "stop" });
  const providerError = data({ error: { message: "Rate limit reached for gpt-4.1", type: "rate_limit_error" } });
  it.each([
    ["[DONE] after the text", [text, "data: [DONE]"], 0, { status: 200, error: null }],
    ["a finish reason and a clean end without [DONE]", [text, finish], 0, { status: 200, error: null }],
    [
      "a finish reason, then curl failing",
      [text, finish],
      18,
      {
        status: 200,
        failed: true,
        error: "The model stream ended before the provider finished its reply: curl exited with code 18",
      },
    ],
    [
      "neither [DONE] nor a finish reason",
      [text],
      0,
      { status: 200, failed: true, error: "The model stream ended before the provider finished its reply" },
    ],
    [
      "an error object, then [DONE]",
      [text, providerError, "data: [DONE]"],
      0,
      { status: 200, failed: true, error: "Rate limit reached for gpt-4.1 (rate_limit_error)" },
    ],
    [
      "an error object, then a finish reason",
      [providerError, finish],
      0,
      { status: 200, failed: true, error: "Rate limit reached for gpt-4.1 (rate_limit_error)" },
    ],
    [
      "an error given as a text, then [DONE]",
      [data({ error: "model 'x' not found" }), "data: [DONE]"],
      0,
      { status: 200, failed: true, error: "model 'x' not found" },
    ],
  ] as const)("a stream with %s", async (_case, lines, exitCode, expected) => {
    const { transport } = fakeRelay((emit) => playSse(emit, [...lines], { exitCode }));
    const reply = await streamChatCompletion("u", [], "{}", undefined, undefined, transport);
    expect(reply).toMatchObject(expected);
    if (!("failed" in expected)) expect(reply.failed).toBeUndefined();
  });

  it("reads the status code as a number, 000 and text as 0", async () => {
    for (const [code, status] of [
      ["000", 0],
      ["abc", 0],
      ["503", 503],
    ] as const) {
      const { transport } = fakeRelay((emit) => {
        emit({ kind: "status", code });
        emit({ kind: "end", exitCode: 0, cancelled: false, stderr: "" });
        return null;
      });
      expect((await streamChatCompletion("u", [], "{}", undefined, undefined, transport)).status).toBe(status);
    }
  });
});

// Both formats share the call procedure; these cases hold for either.
describe.each([
  ["chat completions", streamChatCompletion, "data: [DONE]", data({ choices: [{ delta: { content: "partial" } }] })],
  ["anthropic", streamAnthropicMessages, data({ type: "message_stop" }), data({ type: "message_start", message: {} })],
] as const)("%s stream call", (_name, stream, endMarker, dataLine) => {
  afterEach(() => vi.useRealTimers());

  it("passes on the relay's launch error", async () => {
    const { transport } = fakeRelay((emit) => {
      emit({ kind: "end", error: "Failed to launch curl: No such file or directory (os error 2)" });
      return null;
    });
    expect(await stream("u", [], "{}", undefined, undefined, transport)).toEqual({
      status: 0,
      body: "",
      error: "Failed to launch curl: No such file or directory (os error 2)",
    });
  });

  it("reports a refused connection with curl's message", async () => {
    const { transport } = fakeRelay((emit) => {
      emit({ kind: "line", line: "" });
      emit({ kind: "status", code: "000" });
      emit({ kind: "end", exitCode: 7, cancelled: false, stderr: "curl: (7) Failed to connect to 127.0.0.1 port 9" });
      return null;
    });
    expect(await stream("u", [], "{}", undefined, undefined, transport)).toEqual({
      status: 0,
      body: "",
      error: "curl: (7) Failed to connect to 127.0.0.1 port 9",
    });
  });

  it("does not pass a stream without its end marker off as complete", async () => {
    const { transport } = fakeRelay((emit) => playSse(emit, [dataLine]));
    const reply = await stream("u", [], "{}", undefined, undefined, transport);
    expect(reply).toMatchObject({ status: 200, failed: true });
    expect(reply.error).toBe("The model stream ended before the provider finished its reply");
    expect(() => JSON.parse(reply.body)).not.toThrow();
  });

  it("reports a transfer that curl ended with an error", async () => {
    const stderr = "curl: (28) Operation timed out after 300000 milliseconds";
    const cutShort = fakeRelay((emit) => playSse(emit, [dataLine], { exitCode: 28, stderr }));
    expect((await stream("u", [], "{}", undefined, undefined, cutShort.transport)).error).toBe(
      `The model stream ended before the provider finished its reply: curl exited with code 28: ${stderr}`,
    );
    const afterMarker = fakeRelay((emit) => playSse(emit, [dataLine, endMarker], { exitCode: 18, stderr: "" }));
    const reply = await stream("u", [], "{}", undefined, undefined, afterMarker.transport);
    expect(reply).toMatchObject({ status: 200, failed: true });
    expect(reply.error).toBe("The model stream failed: curl exited with code 18");
  });

  it("gives up waiting for the end once the wait limit has passed", async () => {
    const { transport } = fakeRelay(
      (emit) => {
        emit({ kind: "line", line: dataLine });
        return null; // the reply came, the end event never does
      },
      { waitTimeoutMs: 30 },
    );
    const reply = await stream("u", [], "{}", undefined, undefined, transport);
    expect(reply).toMatchObject({ status: 0, failed: true });
    expect(reply.error).toMatch(/did not end in time/);
  });

  it("answers an abort before the call without touching the relay", async () => {
    const { transport, log } = fakeRelay(() => null);
    const controller = new AbortController();
    controller.abort();
    expect(await stream("u", [], "{}", undefined, controller.signal, transport)).toEqual({
      status: 0,
      body: "",
      error: "Aborted",
    });
    expect(log.listens + log.posts.length + log.cancels.length).toBe(0);
  });

  it("answers an abort during the call at once, cancels, and drops the late reply", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    let fail!: (reason: unknown) => void;
    const { transport, log } = fakeRelay(
      (emit) =>
        new Promise((_resolve, reject) => {
          emit({ kind: "line", line: dataLine });
          fail = reject;
        }),
    );
    const controller = new AbortController();
    const call = stream("u", [], "{}", undefined, controller.signal, transport);
    await new Promise((r) => setTimeout(r, 5));
    controller.abort();
    expect(await call).toEqual({ status: 0, body: "", error: "Aborted" });
    expect(log.cancels).toEqual([log.posts[0].key]);
    expect(log.listening).toBe(0);
    fail("stream killed"); // the native reply arriving after the abort
    await new Promise((r) => setTimeout(r, 5));
    process.off("unhandledRejection", unhandled);
    expect(unhandled).not.toHaveBeenCalled();
  });

  it("answers an abort that comes while subscribing", async () => {
    const controller = new AbortController();
    let stand!: () => void;
    const { transport, log } = fakeRelay(() => null, {
      listen: () => new Promise((resolve) => (stand = () => resolve(() => log.unlistens++))),
    });
    const call = stream("u", [], "{}", undefined, controller.signal, transport);
    controller.abort();
    expect(await call).toEqual({ status: 0, body: "", error: "Aborted" });
    stand();
    await new Promise((r) => setTimeout(r, 0));
    expect(log.posts).toHaveLength(0);
    expect(log.unlistens).toBe(1);
  });

  it("rejects with the command's error after ending the subscription", async () => {
    const { transport, log } = fakeRelay(() => Promise.reject("Only http:// and https:// endpoints are permitted"));
    await expect(stream("ftp://x", [], "{}", undefined, undefined, transport)).rejects.toBe(
      "Only http:// and https:// endpoints are permitted",
    );
    expect(log.listening).toBe(0);
  });

  it("sends one plain request outside the shell", async () => {
    const { transport, log } = fakeRelay(() => null, { isNative: () => false });
    const reply = await stream(
      "https://p/x",
      [],
      '{"model":"m","stream":true,"stream_options":{"include_usage":true},"n":1}',
      undefined,
      undefined,
      transport,
    );
    expect(reply).toEqual({ status: 200, body: '{"plain":true}', error: null });
    const sent = JSON.parse(log.plain[0].body);
    expect(sent).not.toHaveProperty("stream");
    expect(sent.model).toBe("m");
    expect(log.listens).toBe(0);
    await stream("https://p/x", [], "not json", undefined, undefined, transport);
    expect(log.plain[1].body).toBe("not json");
  });
});

it("drops stream_options only for chat completions outside the shell", async () => {
  const { transport, log } = fakeRelay(() => null, { isNative: () => false });
  const body = '{"stream":true,"stream_options":{"include_usage":true}}';
  await streamChatCompletion("u", [], body, undefined, undefined, transport);
  await streamAnthropicMessages("u", [], body, undefined, undefined, transport);
  expect(log.plain.map((p) => p.body)).toEqual(["{}", '{"stream_options":{"include_usage":true}}']);
});
