#!/usr/bin/env node
// A scripted model provider on loopback for tests and end-to-end runs. It speaks both wire
// formats the agent uses, streamed or not:
//   POST /v1/chat/completions   OpenAI-compatible chat completions (server-sent "data:" chunks)
//   POST /v1/messages           Anthropic Messages (server-sent events)
//   GET  /v1/models             a small model list (or the `models` given at the start)
// and has a control side for tests:
//   POST /__script   body: a JSON list of replies to play, in order, before the default ones
//   GET  /__requests the requests received so far (method, path, headers, parsed body)
//   POST /__reset    forget the script and the requests
//
// A reply is an object: { text, reasoning, toolCalls: [{ name, arguments, id }], usage:
// { input, output } , status, errorMessage, delayMs (between chunks), chunkSize, cut (stop
// without the end marker), noDone (chat completions: end after the finish reason and usage,
// without "[DONE]", as some local servers do), streamError ({ message, type } sent inside the
// stream) }.
//
// Without a script the reply follows the latest user text:
//   [[tool:NAME {json}]]  call that tool (once; after its result the model answers in text)
//   [[loop]]              call list_dir in every reply, without end
//   [[error:401]]         answer that HTTP status with the provider's JSON error body
//   [[slow]]              200 ms between chunks
//   [[think]]             stream some reasoning first
// otherwise it answers "Echo: " and the text. After a tool result it answers
// "Tool result received: " and the result's first line.
//
// Start: node frontend/src/agent/loop/testing/fakeProvider.mjs [--port 11434] [--host 127.0.0.1]
// (the defaults are where the local model provider points, so the program needs no setting).
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** What GET /v1/models lists unless the start names other models. */
const defaultModels = [
  { id: "velmar-1.5-9b:latest", object: "model", context_window: 262144 },
  { id: "fake-coder", object: "model", name: "Fake Coder" },
  { id: "nomic-embed-text", object: "model" },
];

function contentText(content) {
  if (typeof content === "string") return content;
  if (Array.isArray(content)) {
    return content
      .map((b) => (b && b.type === "text" ? b.text : b && b.type === "tool_result" ? contentText(b.content) : ""))
      .join("");
  }
  return "";
}

/** Where the conversation stands: the latest user text and the latest tool result, if last. */
function readConversation(format, body) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  let prompt = "";
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.role !== "user") continue;
    if (Array.isArray(m.content) && m.content.some((b) => b && b.type === "tool_result")) continue;
    prompt = contentText(m.content);
    break;
  }
  const last = messages[messages.length - 1];
  let toolResult = null;
  if (format === "chat" && last && last.role === "tool") toolResult = contentText(last.content);
  if (format === "anthropic" && last && last.role === "user" && Array.isArray(last.content)) {
    const results = last.content.filter((b) => b && b.type === "tool_result");
    if (results.length) toolResult = contentText(results[results.length - 1].content);
  }
  return { prompt, toolResult };
}

export function defaultReply(format, body) {
  const { prompt, toolResult } = readConversation(format, body);
  const reply = {};
  if (/\[\[slow\]\]/.test(prompt)) reply.delayMs = 200;
  if (/\[\[think\]\]/.test(prompt)) reply.reasoning = "Considering the request.";
  const error = /\[\[error:(\d{3})\]\]/.exec(prompt);
  if (error) return { ...reply, status: Number(error[1]), errorMessage: "Invalid API key" };
  if (/\[\[loop\]\]/.test(prompt)) return { ...reply, toolCalls: [{ name: "list_dir", arguments: { path: "." } }] };
  if (toolResult !== null) {
    return { ...reply, text: `Tool result received: ${toolResult.split("\n")[0].slice(0, 200)}` };
  }
  const calls = [];
  for (const match of prompt.matchAll(/\[\[tool:([a-z_]+)\s*(\{.*?\})?\]\]/g)) {
    let args = {};
    try {
      args = match[2] ? JSON.parse(match[2]) : {};
    } catch {
      args = {};
    }
    calls.push({ name: match[1], arguments: args });
  }
  if (calls.length) return { ...reply, toolCalls: calls };
  return { ...reply, text: `Echo: ${prompt}` };
}

function chunks(text, size) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

function argumentsText(call) {
  return typeof call.arguments === "string" ? call.arguments : JSON.stringify(call.arguments ?? {});
}

function usageOf(reply, body) {
  const input = reply.usage?.input ?? Math.ceil(JSON.stringify(body.messages ?? []).length / 4);
  const output = reply.usage?.output ?? Math.ceil(((reply.text ?? "").length + (reply.reasoning ?? "").length) / 4) + 1;
  return { input, output };
}

function errorBody(format, reply) {
  const message = reply.errorMessage ?? "Provider error";
  return format === "anthropic"
    ? { type: "error", error: { type: "authentication_error", message } }
    : { error: { message, type: "invalid_request_error" } };
}

function plainAnswer(format, reply, body, counter) {
  const { input, output } = usageOf(reply, body);
  const calls = (reply.toolCalls ?? []).map((c, i) => ({ ...c, id: c.id ?? `call_${counter}_${i}` }));
  if (format === "anthropic") {
    const content = [];
    if (reply.reasoning) content.push({ type: "thinking", thinking: reply.reasoning });
    if (reply.text) content.push({ type: "text", text: reply.text });
    for (const c of calls)
      content.push({ type: "tool_use", id: c.id, name: c.name, input: JSON.parse(argumentsText(c)) });
    return {
      id: `msg_${counter}`,
      type: "message",
      role: "assistant",
      content,
      usage: { input_tokens: input, output_tokens: output },
    };
  }
  const message = { role: "assistant", content: reply.text || null };
  if (reply.reasoning) message.reasoning_content = reply.reasoning;
  if (calls.length) {
    message.tool_calls = calls.map((c) => ({
      id: c.id,
      type: "function",
      function: { name: c.name, arguments: argumentsText(c) },
    }));
  }
  return {
    id: `chatcmpl-${counter}`,
    object: "chat.completion",
    choices: [{ index: 0, message, finish_reason: calls.length ? "tool_calls" : "stop" }],
    usage: { prompt_tokens: input, completion_tokens: output, total_tokens: input + output },
  };
}

/** The server-sent lines of one streamed reply, each to be written followed by a blank line. */
function streamEvents(format, reply, body, counter) {
  const size = reply.chunkSize ?? 8;
  const { input, output } = usageOf(reply, body);
  const calls = (reply.toolCalls ?? []).map((c, i) => ({ ...c, id: c.id ?? `call_${counter}_${i}` }));
  const events = [];
  if (format === "anthropic") {
    const ev = (type, data) => events.push(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}`);
    ev("message_start", {
      message: {
        id: `msg_${counter}`,
        type: "message",
        role: "assistant",
        content: [],
        usage: { input_tokens: input, output_tokens: 1 },
      },
    });
    let index = 0;
    if (reply.reasoning) {
      ev("content_block_start", { index, content_block: { type: "thinking", thinking: "" } });
      for (const piece of chunks(reply.reasoning, size))
        ev("content_block_delta", { index, delta: { type: "thinking_delta", thinking: piece } });
      ev("content_block_stop", { index: index++ });
    }
    if (reply.text) {
      ev("content_block_start", { index, content_block: { type: "text", text: "" } });
      ev("ping", {});
      for (const piece of chunks(reply.text, size))
        ev("content_block_delta", { index, delta: { type: "text_delta", text: piece } });
      ev("content_block_stop", { index: index++ });
    }
    for (const c of calls) {
      ev("content_block_start", { index, content_block: { type: "tool_use", id: c.id, name: c.name, input: {} } });
      for (const piece of chunks(argumentsText(c), size))
        ev("content_block_delta", { index, delta: { type: "input_json_delta", partial_json: piece } });
      ev("content_block_stop", { index: index++ });
    }
    if (reply.streamError) ev("error", { error: reply.streamError });
    if (!reply.cut) {
      ev("message_delta", {
        delta: { stop_reason: calls.length ? "tool_use" : "end_turn" },
        usage: { output_tokens: output },
      });
      ev("message_stop", {});
    }
    return events;
  }
  const chunk = (delta, extra = {}) =>
    events.push(
      `data: ${JSON.stringify({ id: `chatcmpl-${counter}`, object: "chat.completion.chunk", choices: [{ index: 0, delta, ...extra }] })}`,
    );
  chunk({ role: "assistant", content: "" });
  for (const piece of chunks(reply.reasoning ?? "", size)) chunk({ reasoning_content: piece });
  for (const piece of chunks(reply.text ?? "", size)) chunk({ content: piece });
  calls.forEach((c, i) => {
    chunk({ tool_calls: [{ index: i, id: c.id, type: "function", function: { name: c.name, arguments: "" } }] });
    for (const piece of chunks(argumentsText(c), size))
      chunk({ tool_calls: [{ index: i, function: { arguments: piece } }] });
  });
  if (reply.streamError) events.push(`data: ${JSON.stringify({ error: reply.streamError })}`);
  if (!reply.cut) {
    chunk({}, { finish_reason: calls.length ? "tool_calls" : "stop" });
    if (body.stream_options && body.stream_options.include_usage) {
      events.push(
        `data: ${JSON.stringify({ id: `chatcmpl-${counter}`, choices: [], usage: { prompt_tokens: input, completion_tokens: output, total_tokens: input + output } })}`,
      );
    }
    if (!reply.noDone) events.push("data: [DONE]");
  }
  return events;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (part) => parts.push(part));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });
}

function sendJson(res, status, value) {
  res.writeHead(status, { "content-type": "application/json" });
  res.end(JSON.stringify(value));
}

/** Starts the provider; resolves with its address, its request log and a close function. */
export async function startFakeProvider({ port = 11434, host = "127.0.0.1", models = defaultModels } = {}) {
  const script = [];
  const requests = [];
  let counter = 0;
  const open = new Set();

  const server = createServer(async (req, res) => {
    open.add(res);
    res.on("close", () => open.delete(res));
    try {
      const url = new URL(req.url ?? "/", "http://localhost");
      const text = req.method === "POST" ? await readBody(req) : "";
      let body = {};
      try {
        body = text ? JSON.parse(text) : {};
      } catch {
        body = { unparsable: text };
      }
      if (url.pathname === "/__script" && req.method === "POST") {
        script.push(...(Array.isArray(body) ? body : [body]));
        return sendJson(res, 200, { queued: script.length });
      }
      if (url.pathname === "/__reset" && req.method === "POST") {
        script.length = 0;
        requests.length = 0;
        return sendJson(res, 200, { ok: true });
      }
      if (url.pathname === "/__requests") return sendJson(res, 200, requests);

      requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
      if (req.method === "GET" && /\/models$/.test(url.pathname)) {
        return sendJson(res, 200, {
          object: "list",
          data: models,
        });
      }
      const format = url.pathname.endsWith("/messages")
        ? "anthropic"
        : url.pathname.endsWith("/chat/completions")
          ? "chat"
          : null;
      if (!format || req.method !== "POST")
        return sendJson(res, 404, { error: { message: `No route for ${req.method} ${url.pathname}` } });

      counter++;
      const reply = script.length ? script.shift() : defaultReply(format, body);
      if (reply.status && (reply.status < 200 || reply.status > 299))
        return sendJson(res, reply.status, errorBody(format, reply));
      if (!body.stream) return sendJson(res, 200, plainAnswer(format, reply, body, counter));

      res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      for (const event of streamEvents(format, reply, body, counter)) {
        if (res.destroyed) return;
        res.write(`${event}\n\n`);
        if (reply.delayMs) await sleep(reply.delayMs);
      }
      res.end();
    } catch (error) {
      if (!res.headersSent) sendJson(res, 500, { error: { message: String(error) } });
      else res.end();
    }
  });

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => resolve());
  });
  const address = server.address();
  const actualPort = typeof address === "object" && address ? address.port : port;
  return {
    port: actualPort,
    baseUrl: `http://${host}:${actualPort}/v1`,
    requests,
    enqueue: (...replies) => script.push(...replies),
    reset: () => {
      script.length = 0;
      requests.length = 0;
    },
    close: () =>
      new Promise((resolve) => {
        for (const res of open) res.destroy();
        server.close(() => resolve());
      }),
  };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? "").href) {
  const arg = (name, fallback) => {
    const at = process.argv.indexOf(name);
    return at > 0 && process.argv[at + 1] ? process.argv[at + 1] : fallback;
  };
  const provider = await startFakeProvider({ port: Number(arg("--port", "11434")), host: arg("--host", "127.0.0.1") });
  console.log(`fake provider listening on ${provider.baseUrl}`);
  const stop = () => provider.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
