import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { listProviderModels } from "../../providers/models";
import { FakeWorkspace } from "../../tools/testing/fakeCommands";
import { runAgentLoop } from "../loop";
import { startFakeProvider, type FakeProvider } from "./fakeProvider.mjs";
import { turnHarness } from "./harness";
import { nodeModelListTransport, nodeRelayTransport } from "./nodeTransports";

let provider: FakeProvider;
beforeAll(async () => {
  provider = await startFakeProvider({ port: 0 });
});
afterAll(() => provider.close());

describe("the loopback fake provider", () => {
  it("lists its chat models for the model picker", async () => {
    const result = await listProviderModels("ollama", provider.baseUrl, "", nodeModelListTransport());
    expect(result).toEqual({
      status: 200,
      models: [
        { id: "velmar-1.5-9b:latest", contextWindow: 262144 },
        { id: "fake-coder", name: "Fake Coder" },
      ],
      error: null,
    });
  });

  it("answers plain requests too, as the page outside the shell sends them", async () => {
    for (const settings of [
      { localModelEndpoint: provider.baseUrl },
      { agentProvider: "anthropic" as const, apiKey: "k" },
    ]) {
      const h = turnHarness({ prompt: 'read [[tool:read_file {"path":"a"}]]', settings });
      const transport = nodeRelayTransport({
        native: false,
        rewriteUrl: (url) => url.replace("https://api.anthropic.com/v1", provider.baseUrl),
      });
      await runAgentLoop(h.request, {
        streamTransport: transport,
        commands: new FakeWorkspace({ files: { "/w/a": "hello" } }).commands,
      });
      expect(h.message.content).toBe("Tool result received: 1: hello");
    }
  });

  it("takes scripted replies over HTTP and records what it was sent", async () => {
    provider.reset();
    const queued = await fetch(`http://127.0.0.1:${provider.port}/__script`, {
      method: "POST",
      body: JSON.stringify([{ text: "scripted" }, { status: 500, errorMessage: "overloaded" }]),
    });
    expect(await queued.json()).toEqual({ queued: 2 });
    const h = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    await runAgentLoop(h.request, { streamTransport: nodeRelayTransport(), commands: new FakeWorkspace().commands });
    expect(h.message.content).toBe("scripted");
    const e = turnHarness({ settings: { localModelEndpoint: provider.baseUrl } });
    await runAgentLoop(e.request, { streamTransport: nodeRelayTransport(), commands: new FakeWorkspace().commands });
    expect(e.message.content).toMatch(/\(HTTP 500\): .*overloaded/);
    const log = await (await fetch(`http://127.0.0.1:${provider.port}/__requests`)).json();
    expect(log.map((r: { path: string }) => r.path)).toEqual(["/v1/chat/completions", "/v1/chat/completions"]);
  });

  it("keeps calling a tool under [[loop]] until the 40-call limit", async () => {
    provider.reset();
    const h = turnHarness({ prompt: "[[loop]]", settings: { localModelEndpoint: provider.baseUrl } });
    await runAgentLoop(h.request, { streamTransport: nodeRelayTransport(), commands: new FakeWorkspace().commands });
    expect(provider.requests).toHaveLength(40);
    expect(h.message.content).toBe(
      "Reached maximum tool iterations for this turn. Ask Frim Agent to continue if needed.",
    );
  });

  it("refuses to let a test reach anything but loopback", async () => {
    const transport = nodeRelayTransport();
    await expect(transport.post("https://api.openai.com/v1/chat/completions", [], "{}", "k")).rejects.toThrow(
      /non-loopback/,
    );
  });
});
