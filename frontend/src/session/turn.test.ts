import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { deniedText } from "../agent/loop/turn";
import { startFakeProvider, type FakeProvider } from "../agent/loop/testing/fakeProvider.mjs";
import { nodeRelayTransport } from "../agent/loop/testing/nodeTransports";
import { buildFileTab } from "../agent/tools/diff";
import { storageKeys } from "../model/storage";
import type { Session } from "../model/types";
import { createSessionController } from "./controller";
import { chimeLoadDelayMs } from "./turn";
import type { SessionEnvironment } from "./environment";
import { settle, type FakeEnvOptions } from "./testing/fakeEnvironment";
import { disposeStarted, disposedAfter, scriptedLoop, session, setup, webHost } from "./testing/startedController";

afterEach(disposeStarted);

describe("the completion chime's loading", () => {
  it("happens once, a while after the first frame, with sound effects on and the window still there", async () => {
    vi.useFakeTimers();
    const cases = [
      { soundEffects: true, unmounted: false, loaded: [0.28] },
      { soundEffects: false, unmounted: false, loaded: [] },
      { soundEffects: true, unmounted: true, loaded: [] },
    ];
    for (const { soundEffects, unmounted, loaded } of cases) {
      const t = setup({ storage: { [storageKeys.settings]: { soundEffects } } });
      await vi.advanceTimersByTimeAsync(chimeLoadDelayMs - 1);
      expect(t.log.chimesLoaded).toEqual([]);
      if (unmounted) t.controller.dispose();
      await vi.advanceTimersByTimeAsync(1);
      expect(t.log.chimesLoaded).toEqual(loaded);
      await vi.advanceTimersByTimeAsync(60_000);
      expect(t.log.chimesLoaded).toEqual(loaded);
      t.controller.dispose();
    }
  });

  it("is put off while an answer streams in", async () => {
    vi.useFakeTimers();
    let release = () => {};
    const loop = scriptedLoop(() => new Promise<void>((resolve) => (release = resolve)));
    const t = setup({ storedSessions: [session("sess-a")] }, { runAgentLoop: loop.runAgentLoop });
    await vi.advanceTimersByTimeAsync(chimeLoadDelayMs);
    const busy = t.log.chimeBusy!;
    expect(busy()).toBe(false);
    const running = t.controller.runTurn("sess-a", "go", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(busy()).toBe(true);
    release();
    await running;
    expect(busy()).toBe(false);
  });
});

describe("the turn runner", () => {
  const loaded = (extra: Partial<Session> = {}) => ({ storedSessions: [session("sess-a", extra), session("sess-b")] });

  async function ready(options: FakeEnvOptions, extra: Partial<SessionEnvironment> = {}) {
    const t = setup(options, extra);
    await settle();
    return t;
  }

  it("appends the messages, passes the session's choices and closes the turn", async () => {
    let clock = 1_000_000;
    const loop = scriptedLoop((request) => {
      clock += 75_000;
      request.callbacks.onTokensAdded(100, 0.00012);
      request.callbacks.onTokensAdded(50, 0.00005);
      request.callbacks.onUpdateMessage((m) => ({ ...m, content: "answer", isStreaming: false }));
    });
    const t = await ready(
      { ...loaded({ modelId: "", reasoning: "" as never, autonomy: "low", specMode: true }), now: () => clock },
      { runAgentLoop: loop.runAgentLoop },
    );
    const running = t.controller.runTurn("sess-a", "do it", false);
    // readied before the turn's first wait, while the gesture that started it still counts
    expect(t.log.chimesReadied).toEqual([0.28]);
    await running;

    const [request] = loop.requests;
    expect(request).toMatchObject({
      prompt: "do it",
      workspacePath: "/home/dev/project",
      modelId: "velmar-1.5",
      reasoning: "medium",
      autonomy: "low",
      specMode: false,
      remote: null,
    });
    expect(request.history).toHaveLength(1); // the messages before this turn
    const s = t.state.sessions[0];
    expect(s.messages.slice(1)).toEqual([
      { id: "msg-u-1000000", role: "user", content: "do it", timestamp: "Just now" },
      { id: "msg-a-1000001", role: "assistant", content: "answer", timestamp: "Now", isStreaming: false, steps: [] },
    ]);
    expect(s).toMatchObject({
      status: "completed",
      updatedLabel: "Now",
      durationLabel: "1m 15s",
      tokensUsed: 150,
      costUsd: 0.0002,
    });
    expect(t.state.isStreaming).toBe(false);
    expect(t.log.chimes).toEqual([0.28]);
    expect(t.state.toasts.map((x) => [x.title, x.description, x.variant])).toEqual([
      ["Agent finished turn", "Provider: ollama", "success"],
    ]);
  });

  it("shows a failure of the loop as a harness error and still ends with chime and toast", async () => {
    for (const [thrown, text] of [
      [new TypeError("boom"), "Harness error: TypeError: boom"],
      ["Invalid header name", "Harness error: Invalid header name"],
    ] as const) {
      const t = await ready(
        { ...loaded(), storage: { [storageKeys.settings]: { soundEffects: false } } },
        { runAgentLoop: async () => Promise.reject(thrown) },
      );
      await t.controller.runTurn("sess-a", "go", false);
      const s = t.state.sessions[0];
      expect(s.status).toBe("needs_review");
      expect(s.messages.at(-1)).toMatchObject({ content: text, isStreaming: false });
      expect(t.log.chimes).toEqual([]); // sound effects off
      expect(t.log.chimesReadied).toEqual([]);
      expect(t.state.toasts.map((x) => x.title)).toEqual(["Agent finished turn"]);
    }
  });

  it("closes a turn whose model call failed as an error, without chime or success toast", async () => {
    const failures = [
      [
        {
          provider: "ollama",
          base: "http://127.0.0.1:9/v1",
          detail: "curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
        },
        "Provider: ollama — is the provider running at http://127.0.0.1:9/v1?",
      ],
      [
        { provider: "openai", base: "https://api.openai.com/v1", detail: "Rate limit reached (rate_limit_error)" },
        "Provider: openai — Rate limit reached (rate_limit_error)",
      ],
    ] as const;
    for (const [providerError, description] of failures) {
      const loop = scriptedLoop(() => undefined);
      const t = await ready(loaded(), {
        runAgentLoop: async (request) => {
          await loop.runAgentLoop(request);
          request.callbacks.onUpdateMessage((m) => ({ ...m, content: "Provider error …", isStreaming: false }));
          return { providerError };
        },
      });
      await t.controller.runTurn("sess-a", "go", false);
      expect(t.state.sessions[0].status).toBe("needs_review");
      expect(t.log.chimes).toEqual([]);
      expect(t.state.toasts.map((x) => [x.title, x.description, x.variant])).toEqual([
        ["Agent turn failed", description, "error"],
      ]);
    }
  });

  it("files agent tabs by path and shows them in the diff view", async () => {
    const ids: (string | void)[] = [];
    const loop = scriptedLoop((r) => {
      ids.push(r.callbacks.onFileModified(buildFileTab("a-b", "/w/a-b", "", "1")));
      ids.push(r.callbacks.onFileModified(buildFileTab("a.b", "/w/a.b", "", "2")));
      ids.push(r.callbacks.onFileModified(buildFileTab("a-b", "/w/a-b", "1", "3")));
    });
    const t = await ready(loaded(), { runAgentLoop: loop.runAgentLoop });
    t.controller.set("previewOpen", false);
    t.controller.set("activeSessionId", "sess-b");
    await t.controller.runTurn("sess-a", "go", false);
    expect(ids).toEqual(["file-agent-_w_a_b", "file-agent-_w_a_b-2", "file-agent-_w_a_b"]);
    const a = t.state.sessions.find((s) => s.id === "sess-a")!;
    expect(a.files.map((f) => [f.id, f.content])).toEqual([
      ["file-agent-_w_a_b", "3"],
      ["file-agent-_w_a_b-2", "2"],
    ]);
    expect(a.activeFileId).toBe("file-agent-_w_a_b");
    expect(t.state.sessions.find((s) => s.id === "sess-b")!.files).toEqual([]);
    expect([t.state.previewOpen, t.state.workbenchMode]).toEqual([true, "diff"]);
  });

  it("stops the turn's own session, not the one on screen, and denies its approval", async () => {
    let asked!: Promise<boolean>;
    const loop = scriptedLoop(async (r) => {
      asked = r.callbacks.onRequestApproval("edit_file", "Edit a.ts", "{}");
      const approved = await asked;
      r.callbacks.onUpdateMessage((m) => ({ ...m, content: approved ? "ran" : deniedText }));
    });
    const t = await ready(loaded(), { runAgentLoop: loop.runAgentLoop });
    const turn = t.controller.runTurn("sess-a", "go", false);
    await settle();
    expect(t.state.pendingApproval).toMatchObject({ toolName: "edit_file", summary: "Edit a.ts", argsPreview: "{}" });
    expect(t.state.pendingApproval!.id).toMatch(/^appr-\d+$/);
    t.controller.set("activeSessionId", "sess-b");
    t.controller.stopAgent();
    expect(await asked).toBe(false);
    expect(t.state.pendingApproval).toBeNull();
    expect(t.state.isStreaming).toBe(false);
    await turn;
    const [a, b] = t.state.sessions;
    expect(a.status).toBe("needs_review");
    expect(a.messages.at(-1)).toMatchObject({ isStreaming: false, content: deniedText });
    expect(b.status).toBe("idle");
    expect(t.log.chimes).toEqual([]);
    expect(t.state.toasts).toEqual([]);
  });

  it("lets a new turn supersede a running one", async () => {
    const approvals: Promise<boolean>[] = [];
    const finish: (() => void)[] = [];
    const loop = scriptedLoop(async (r) => {
      if (approvals.length === 0) {
        approvals.push(r.callbacks.onRequestApproval("execute_command", "Execute make", "{}"));
        await approvals[0];
      } else {
        await new Promise<void>((resolve) => finish.push(resolve));
      }
    });
    const t = await ready(loaded(), { runAgentLoop: loop.runAgentLoop });
    const first = t.controller.runTurn("sess-a", "first", false);
    await settle();
    const second = t.controller.runTurn("sess-a", "Inline diff comment on line 3: why?", false);
    expect(await approvals[0]).toBe(false);
    await first;
    const messages = t.state.sessions[0].messages;
    expect(messages[2]).toMatchObject({ role: "assistant", isStreaming: false });
    expect(t.state.isStreaming).toBe(true); // the new turn is still running
    expect(t.state.sessions[0].status).toBe("running");
    await settle();
    finish[0]();
    await second;
    expect(t.state.isStreaming).toBe(false);
    expect(t.state.sessions[0].status).toBe("completed");
    expect(loop.requests[1].history).toHaveLength(3);
  });

  it("stops the running turn of a session that is deleted", async () => {
    let signal!: AbortSignal;
    const loop = scriptedLoop((r) => {
      signal = r.signal;
      return new Promise<void>((resolve) => r.signal.addEventListener("abort", () => resolve()));
    });
    const t = await ready(loaded(), { runAgentLoop: loop.runAgentLoop });
    t.controller.set("activeSessionId", "sess-b");
    const turn = t.controller.runTurn("sess-a", "go", false);
    await settle();
    t.controller.deleteSession("sess-a");
    expect(signal.aborted).toBe(true);
    expect(t.state.isStreaming).toBe(false);
    await turn;
    expect(t.state.sessions.map((s) => s.id)).toEqual(["sess-b"]);
    expect(t.state.activeSessionId).toBe("sess-b");
    t.controller.deleteSession("sess-b");
    expect(t.state.activeView).toBe("new_session");
  });
});

describe("remote turns", () => {
  const remoteSession = session("sess-r", { remoteHostId: webHost.id, remoteWorkspacePath: "/srv/app" });
  const cli = {
    [storageKeys.settings]: { agentProvider: "cli", cliBridgeCommand: "agent" },
    [storageKeys.sshHosts]: [webHost],
  };

  async function remote(options: FakeEnvOptions = {}) {
    const t = setup({
      storedSessions: [remoteSession],
      storage: cli,
      workspace: { shell: () => ({ stdout: "remote ok" }) },
      ...options,
    });
    await settle();
    return t;
  }
  const lastMessage = (t: { state: { sessions: Session[] } }) => t.state.sessions[0].messages.at(-1)!;

  it("ends at once when the host is gone, with no SSH command", async () => {
    const t = await remote({ storage: { ...cli, [storageKeys.sshHosts]: [] } });
    await t.controller.runTurn("sess-r", "go", false);
    expect(lastMessage(t)).toMatchObject({
      content: "The SSH host for this session is no longer registered — re-create the session with a configured host.",
      isStreaming: false,
    });
    expect(t.state.sessions[0].status).toBe("completed");
    expect(t.log.probes).toEqual([]);
    expect(t.workspace.calls).toEqual([]);
    expect(t.state.toasts.map((x) => x.title)).toEqual(["Agent finished turn"]);
  });

  it("aborts before any tool when the sign-in is cancelled", async () => {
    const t = await remote();
    const turn = t.controller.runTurn("sess-r", "go", false);
    await settle();
    expect(t.signInRequest?.host.id).toBe(webHost.id);
    t.controller.cancelSshSignIn();
    await turn;
    expect(lastMessage(t).content).toBe(
      "SSH sign-in to web1 was cancelled — the turn was aborted before any tool ran.",
    );
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);
    expect(t.log.probes).toEqual([]);
    expect(t.workspace.calls).toEqual([]);
  });

  it("signs in once, probes, and runs the agent on the host", async () => {
    const t = await remote();
    const first = t.controller.runTurn("sess-r", "go", false);
    await settle();
    t.controller.submitSshCredentials({ password: "pw" });
    await first;
    const target = { host: "10.1.1.1", port: 22, user: "deploy", authType: "password", password: "pw" };
    expect(t.log.probes).toEqual([target]);
    expect(t.workspace.calls).toEqual([
      { name: "sshExecCommand", args: [target, "cd '/srv/app' || exit 1\nagent 'go'", 300_000] },
    ]);
    expect(lastMessage(t).content).toBe("remote ok");
    await t.controller.runTurn("sess-r", "again", false);
    expect(t.signInRequest).toBeNull();
    expect(t.log.probes).toHaveLength(2);
  });

  it("starts nothing when stopped during the sign-in", async () => {
    const t = await remote();
    const turn = t.controller.runTurn("sess-r", "go", false);
    await settle();
    t.controller.stopAgent();
    t.controller.submitSshCredentials({ password: "pw" });
    await turn;
    expect(t.log.probes).toEqual([]);
    expect(t.workspace.calls).toEqual([]);
    expect(t.state.sessions[0].status).toBe("needs_review");
    expect(lastMessage(t)).toMatchObject({ content: "", isStreaming: false });
    expect(t.state.toasts).toEqual([]);
  });

  it.each([
    [{ ok: false, message: "host unreachable" }, "SSH probe failed for web1: host unreachable", false],
    ["Permission denied", "SSH connection to web1 failed: Permission denied", false],
    [
      "SSH connect to 10.1.1.1:22 failed: timed out",
      "SSH connection to web1 failed: SSH connect to 10.1.1.1:22 failed: timed out",
      true,
    ],
  ])("a probe answering %j ends the turn with %j (credentials kept: %s)", async (answer, text, kept) => {
    const t = await remote({
      probe: async () => {
        if (typeof answer === "string") throw answer;
        return { ...answer, remoteUser: null, remoteHost: null, authMethod: null };
      },
    });
    const turn = t.controller.runTurn("sess-r", "go", false);
    await settle();
    t.controller.submitSshCredentials({ password: "pw" });
    await turn;
    expect(lastMessage(t)).toMatchObject({ content: text, isStreaming: false });
    expect(t.state.sessions[0].status).toBe("completed");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(kept);
    expect(t.workspace.calls).toEqual([]);
  });
});

describe("a whole turn against the loopback provider", () => {
  let provider: FakeProvider;
  beforeAll(async () => {
    provider = await startFakeProvider({ port: 0 });
  });
  afterAll(() => provider.close());

  it("runs, saves after the turn, and comes back after a reload", async () => {
    const settings = { localModelEndpoint: provider.baseUrl, defaultAutonomy: "manual" };
    const files = { "/home/dev/project/notes.md": "todo: one\n" };
    const t = setup(
      {
        storedSessions: [session("sess-a", { autonomy: "manual", workspaceId: "home" })],
        storage: { [storageKeys.settings]: settings },
        workspace: { files: { "/home/dev/notes.md": files["/home/dev/project/notes.md"] } },
      },
      { streamTransport: nodeRelayTransport() },
    );
    await settle();

    const turn = t.controller.runTurn(
      "sess-a",
      'fix [[tool:edit_file {"path":"notes.md","old_str":"todo","new_str":"done"}]]',
      false,
    );
    await vi.waitFor(() => expect(t.state.pendingApproval).not.toBeNull(), { timeout: 2_000 });
    expect(t.state.pendingApproval!.summary).toBe("Edit notes.md");
    t.state.pendingApproval!.resolve(true);
    await turn;

    const s = t.state.sessions[0];
    expect(t.workspace.files.get("/home/dev/notes.md")).toBe("done: one\n");
    expect(s.status).toBe("completed");
    expect(s.messages.at(-1)!.content).toBe(
      "Tool result received: Applied surgical edit to /home/dev/notes.md (1 unique match updated).",
    );
    expect(s.messages.at(-1)!.steps!.map((step) => step.status)).toEqual(["done", "done"]);
    expect(s.files.map((f) => f.path)).toEqual(["/home/dev/notes.md"]);
    expect(s.tokensUsed).toBeGreaterThan(0);
    expect(s.costUsd).toBe(0);
    expect(t.log.chimes).toEqual([0.28]);

    // a long turn is saved on its way too: wait for the save of how it ended
    await vi.waitFor(() => expect(t.log.saved.at(-1)![0]).toEqual(t.state.sessions[0]), { timeout: 2_000 });
    const savedCount = t.log.saved.length;
    t.controller.dispose();

    const reload = disposedAfter(createSessionController({ ...t.env, storage: t.storage }));
    reload.start();
    await settle();
    expect(reload.getState().sessions[0]).toEqual(t.state.sessions[0]);
    expect(reload.getState().settings.localModelEndpoint).toBe(provider.baseUrl);
    expect(t.log.saved.length).toBe(savedCount);
  });

  it("stops a streaming turn: no more text, marked for review, no chime", async () => {
    provider.enqueue({ text: "slow words ".repeat(40), chunkSize: 5, delayMs: 30 });
    const relay = nodeRelayTransport();
    const t = setup(
      {
        storedSessions: [session("sess-a")],
        storage: { [storageKeys.settings]: { localModelEndpoint: provider.baseUrl } },
      },
      { streamTransport: relay },
    );
    await settle();
    const turn = t.controller.runTurn("sess-a", "talk", false);
    await vi.waitFor(() => expect(t.state.sessions[0].messages.at(-1)!.content).toMatch(/^slow/), { timeout: 2_000 });
    t.controller.stopAgent();
    await turn;
    const message = t.state.sessions[0].messages.at(-1)!;
    const content = message.content;
    expect(message.isStreaming).toBe(false);
    expect(message.steps!.every((s) => s.status === "done")).toBe(true);
    expect(t.state.sessions[0].status).toBe("needs_review");
    expect(relay.log.cancels).toHaveLength(1);
    expect(t.log.chimes).toEqual([]);
    await new Promise((resolve) => setTimeout(resolve, 150));
    expect(t.state.sessions[0].messages.at(-1)!.content).toBe(content);
  });
});
