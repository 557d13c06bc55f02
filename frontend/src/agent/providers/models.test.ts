import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { describe, expect, it } from "vitest";
import type { HeaderPairs, HttpJsonResponse } from "../../native/records";
import { listProviderModels, modelListCandidates, readModelList } from "./models";
import { nativeModelListTransport, type ModelListTransport } from "./transport";

/** The shell's http_get, answering per address; unknown addresses answer 404. */
function shellGet(routes: Record<string, Partial<HttpJsonResponse>>) {
  const seen: { url: string; headers: HeaderPairs }[] = [];
  const transport: ModelListTransport = {
    isNative: () => true,
    httpGet: async (url, headers) => {
      seen.push({ url, headers });
      return { status: 404, body: "Not Found", error: null, ...routes[url] };
    },
    pageGet: () => Promise.reject(new Error("not used inside the shell")),
  };
  return { transport, seen };
}

const list = (...ids: unknown[]) => JSON.stringify({ object: "list", data: ids.map((id) => ({ id })) });

describe("modelListCandidates", () => {
  it.each([
    ["https://api.example.com/v1", ["https://api.example.com/v1/models", "https://api.example.com/models"]],
    [
      "https://api.example.com/V1",
      ["https://api.example.com/V1/models", "https://api.example.com/models", "https://api.example.com/v1/models"],
    ],
    ["http://localhost:11434", ["http://localhost:11434/models", "http://localhost:11434/v1/models"]],
    ["https://openrouter.ai/api/v1", ["https://openrouter.ai/api/v1/models", "https://openrouter.ai/api/models"]],
  ])("%s", (base, expected) => {
    expect(modelListCandidates(base)).toEqual(expected);
  });
});

describe("readModelList", () => {
  it("keeps chat models with their names and context windows", () => {
    const body = JSON.stringify({
      data: [
        { id: "gpt-4.1", context_window: 1047576 },
        { id: "llama3:8b", name: "Llama 3", max_context_length: 8192 },
        { id: "mixtral", name: "", context_window: "big" },
        { id: "" },
        { id: 42 },
        "loose",
        ...[
          "text-embedding-3-small",
          "whisper-1",
          "tts-1-hd",
          "dall-e-3",
          "omni-moderation-latest",
          "Llama-Guard-3",
          "babbage-002",
          "nv-rerankqa",
          "FLUX.1-dev",
          "gpt-4o-audio-preview",
          "nemotron-4-reward",
        ].map((id) => ({ id })),
      ],
    });
    expect(readModelList(body)).toStrictEqual([
      { id: "gpt-4.1", contextWindow: 1047576 },
      { id: "llama3:8b", name: "Llama 3", contextWindow: 8192 },
      { id: "mixtral" },
    ]);
  });

  it.each(["", "not json", "[]", '{"data":{}}', '{"models":[{"id":"x"}]}'])("reads %j as no models", (body) => {
    expect(readModelList(body)).toEqual([]);
  });

  it("does not mistake words that merely contain 'tts'", () => {
    expect(readModelList(list("mattstral-7b", "tts-1")).map((m) => m.id)).toEqual(["mattstral-7b"]);
  });
});

describe("listProviderModels inside the shell", () => {
  it("answers from the first address that lists models", async () => {
    const { transport, seen } = shellGet({ "http://localhost:11434/models": { status: 200, body: list("qwen3:8b") } });
    expect(await listProviderModels("ollama", "http://localhost:11434/v1/", "", transport)).toEqual({
      status: 200,
      models: [{ id: "qwen3:8b" }],
      error: null,
    });
    expect(seen.map((s) => s.url)).toEqual(["http://localhost:11434/v1/models", "http://localhost:11434/models"]);
    expect(seen[0].headers).toEqual([]);
  });

  it("reports the refused key, not the 404 of a fallback address", async () => {
    const { transport, seen } = shellGet({
      "https://api.deepseek.com/v1/models": { status: 401, body: '{"error":"Authentication Fails"}' },
    });
    expect(await listProviderModels("deepseek", "https://api.deepseek.com/v1", "bad", transport)).toEqual({
      status: 401,
      models: [],
      error: '{"error":"Authentication Fails"}',
    });
    expect(seen).toHaveLength(2);
    expect(seen[0].headers).toEqual([["authorization", "Bearer bad"]]);
  });

  it("reports a 401 found at a fallback address after a 404", async () => {
    const { transport } = shellGet({ "https://nim.lan/models": { status: 401, body: "", error: "unauthorised" } });
    expect(await listProviderModels("nvidia", "https://nim.lan/v1", "k", transport)).toMatchObject({
      status: 401,
      error: "unauthorised",
    });
  });

  it("calls a list of only embedding and speech models unparseable", async () => {
    const { transport } = shellGet({
      "https://api.openai.com/v1/models": { status: 200, body: list("text-embedding-3-large", "whisper-1") },
    });
    expect(await listProviderModels("openai", "https://api.openai.com/v1", "k", transport)).toEqual({
      status: 200,
      models: [],
      error: "Unparseable /models response",
    });
  });

  it("cuts an error body to 200 characters when the reply carries no error", async () => {
    const { transport } = shellGet({ "https://x/v1/models": { status: 500, body: "e".repeat(500) } });
    const result = await listProviderModels("openai", "https://x/v1", "k", transport);
    expect(result.error).toBe("e".repeat(200));
  });

  it("sends the Anthropic headers", async () => {
    const { transport, seen } = shellGet({
      "https://api.anthropic.com/v1/models": { status: 200, body: list("claude-sonnet-4-6") },
    });
    await listProviderModels("anthropic", "https://api.anthropic.com/v1", "sk-ant", transport);
    expect(seen[0].headers).toEqual([
      ["x-api-key", "sk-ant"],
      ["anthropic-version", "2023-06-01"],
    ]);
    await listProviderModels("anthropic", "https://api.anthropic.com/v1", "", transport);
    expect(seen[1].headers).toEqual([["anthropic-version", "2023-06-01"]]);
  });

  it("needs a base", async () => {
    const { transport, seen } = shellGet({});
    expect(await listProviderModels("openai", " / ", "k", transport)).toEqual({
      status: 0,
      models: [],
      error: "No base URL configured",
    });
    expect(seen).toHaveLength(0);
  });

  it("passes a rejected http_get on", async () => {
    const transport: ModelListTransport = {
      ...shellGet({}).transport,
      httpGet: () => Promise.reject("Invalid HTTP header 'x'"),
    };
    await expect(listProviderModels("openai", "https://x/v1", "k", transport)).rejects.toBe("Invalid HTTP header 'x'");
  });
});

describe("listProviderModels from the page", () => {
  it("asks the server itself, reading models whatever the status", async () => {
    const requests: { url?: string; auth?: string }[] = [];
    const server = createServer((req, res) => {
      requests.push({ url: req.url, auth: req.headers.authorization });
      if (req.url === "/v1/models") {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(list("llama3.2:3b", "nomic-embed-text"));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    const transport = { ...nativeModelListTransport, isNative: () => false };
    try {
      const result = await listProviderModels("ollama", `http://127.0.0.1:${port}`, "tok", transport);
      expect(result).toEqual({ status: 200, models: [{ id: "llama3.2:3b" }], error: null });
      expect(requests).toEqual([
        { url: "/models", auth: "Bearer tok" },
        { url: "/v1/models", auth: "Bearer tok" },
      ]);
    } finally {
      server.close();
    }
  });

  it("turns a failed request into status 0", async () => {
    const server = createServer();
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address() as AddressInfo;
    await new Promise((resolve) => server.close(resolve));
    const transport = { ...nativeModelListTransport, isNative: () => false };
    const result = await listProviderModels("ollama", `http://127.0.0.1:${port}/v1`, "", transport);
    expect(result.status).toBe(0);
    expect(result.models).toEqual([]);
    expect(result.error).toMatch(/fetch failed/);
  });
});
