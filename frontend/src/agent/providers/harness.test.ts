import { describe, expect, it } from "vitest";
import { defaultSettings } from "../../model/defaults";
import type { Settings } from "../../model/types";
import type { HeaderPairs, HttpJsonResponse, ShellCommandResult } from "../../native/records";
import { testHarnessConnection } from "./harness";
import type { HarnessTransport } from "./transport";

function fakeHarness(reply: Partial<HttpJsonResponse> = {}, shell: Partial<ShellCommandResult> = {}) {
  const posts: { url: string; headers: HeaderPairs; body: unknown }[] = [];
  const commands: { cwd: string; command: string }[] = [];
  const transport: HarnessTransport = {
    llmHttpPost: async (url, headers, body) => {
      posts.push({ url, headers, body: JSON.parse(body) });
      return { status: 200, body: "{}", error: null, ...reply };
    },
    runShellCommand: async (cwd, command) => {
      commands.push({ cwd, command });
      return { command, cwd, cwdFallbackWarning: null, stdout: "", stderr: "", exitCode: 0, durationMs: 1, ...shell };
    },
  };
  return { transport, posts, commands };
}

const settings = (over: Partial<Settings>): Settings => ({ ...defaultSettings, ...over });

describe("testHarnessConnection", () => {
  it("needs nothing for the demo", async () => {
    const { transport, posts } = fakeHarness();
    expect(await testHarnessConnection(settings({ agentProvider: "demo" }), transport)).toEqual({
      ok: true,
      message: "Demo simulation harness ready (no API key required).",
    });
    expect(posts).toHaveLength(0);
  });

  it.each<[string, Partial<ShellCommandResult>, boolean, string]>([
    ["  mycli run --fast", { stdout: " mycli 2.1.0\n" }, true, "mycli 2.1.0"],
    ["mycli", {}, true, "mycli ready"],
    ["mycli", { exitCode: 127, stderr: "bash: mycli: command not found\n" }, false, "bash: mycli: command not found"],
    ["mycli", { exitCode: 2 }, false, "Exit 2"],
  ])("checks the CLI %j", async (command, result, ok, message) => {
    const { transport, commands } = fakeHarness({}, result);
    expect(
      await testHarnessConnection(settings({ agentProvider: "cli", cliBridgeCommand: command }), transport),
    ).toEqual({ ok, message });
    expect(commands).toEqual([{ cwd: ".", command: "mycli --version" }]);
  });

  it("checks the default CLI when none is set", async () => {
    const { transport, commands } = fakeHarness();
    await testHarnessConnection(settings({ agentProvider: "cli", cliBridgeCommand: "   " }), transport);
    expect(commands[0].command).toBe("frim --version");
  });

  it("talks to Anthropic's Messages endpoint", async () => {
    const { transport, posts } = fakeHarness({ status: 200 });
    const result = await testHarnessConnection(
      settings({ agentProvider: "anthropic", apiKeys: { anthropic: " sk-ant " } }),
      transport,
    );
    expect(result).toEqual({ ok: true, message: "Anthropic connected (claude-sonnet-4-6 · HTTP 200)" });
    expect(posts).toEqual([
      {
        url: "https://api.anthropic.com/v1/messages",
        headers: [
          ["content-type", "application/json"],
          ["x-api-key", "sk-ant"],
          ["anthropic-version", "2023-06-01"],
        ],
        body: { model: "claude-sonnet-4-6", max_tokens: 16, messages: [{ role: "user", content: "Reply OK" }] },
      },
    ]);
  });

  it("reports Anthropic failures", async () => {
    const { transport, posts } = fakeHarness();
    expect(await testHarnessConnection(settings({ agentProvider: "anthropic" }), transport)).toEqual({
      ok: false,
      message: "Anthropic API key is empty.",
    });
    expect(posts).toHaveLength(0);
    const denied = fakeHarness({ status: 401, body: "x".repeat(300) });
    expect(
      await testHarnessConnection(settings({ agentProvider: "anthropic", apiKey: "k" }), denied.transport),
    ).toEqual({
      ok: false,
      message: "HTTP 401: " + "x".repeat(180),
    });
    const refused = fakeHarness({ status: 0, body: "", error: "curl: (6) Could not resolve host" });
    expect(
      (await testHarnessConnection(settings({ agentProvider: "anthropic", apiKey: "k" }), refused.transport)).message,
    ).toBe("HTTP 0: curl: (6) Could not resolve host");
  });

  it.each(["openai", "deepseek", "nvidia"] as const)("refuses %s without a key", async (kind) => {
    const { transport, posts } = fakeHarness();
    expect(await testHarnessConnection(settings({ agentProvider: kind, apiKey: "" }), transport)).toEqual({
      ok: false,
      message: "API key is empty — add your key above and retest.",
    });
    expect(posts).toHaveLength(0);
  });

  it("tests ollama without an authorization header", async () => {
    const { transport, posts } = fakeHarness();
    const result = await testHarnessConnection(
      settings({ agentProvider: "ollama", localModelEndpoint: "http://127.0.0.1:11434/v1/" }),
      transport,
    );
    expect(result).toEqual({ ok: true, message: "Connected to http://127.0.0.1:11434/v1 (velmar-1.5-9b:latest)" });
    expect(posts[0].url).toBe("http://127.0.0.1:11434/v1/chat/completions");
    expect(posts[0].headers).toEqual([["content-type", "application/json"]]);
  });

  it("uses the override, else the kind's default model", async () => {
    const nvidia = fakeHarness({ status: 404, body: "", error: null });
    const result = await testHarnessConnection(
      settings({ agentProvider: "nvidia", apiKeys: { nvidia: "nv" } }),
      nvidia.transport,
    );
    expect(result).toEqual({ ok: false, message: "HTTP 404: " });
    expect(nvidia.posts[0]).toMatchObject({
      url: "https://integrate.api.nvidia.com/v1/chat/completions",
      headers: [
        ["content-type", "application/json"],
        ["authorization", "Bearer nv"],
      ],
      body: { model: "meta/llama-3.3-70b-instruct", max_tokens: 16 },
    });
    const openai = fakeHarness();
    await testHarnessConnection(
      settings({ agentProvider: "openai", apiKey: "k", customModelOverrides: { openai: "gpt-5.4" } }),
      openai.transport,
    );
    expect(openai.posts[0].body).toMatchObject({ model: "gpt-5.4" });
  });
});
