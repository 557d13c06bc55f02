import { describe, expect, it } from "vitest";
import { buildFileTab } from "../agent/tools/diff";
import { defaultSettings } from "../model/defaults";
import { seedComputers, seedModels, seedSessions, seedWorkspaces } from "../model/seeds";
import type { Message, ProviderKind, Session, Settings, SshHost, Workspace } from "../model/types";
import { wireModelName } from "../agent/providers/config";
import {
  addCost,
  buildSshTarget,
  computePickerModels,
  deriveValues,
  fileTabIntoSession,
  formatContextWindow,
  isAuthLooking,
  listedModelId,
  mergeLoadedSessions,
  mergeSessionsForSave,
  readStoredSessions,
  turnModelId,
  rewriteComputersForStart,
  rewriteWorkspacesForStart,
  sessionWorkspacePath,
  turnDurationLabel,
} from "./derive";
import { testSystemInfo } from "./testing/fakeEnvironment";

const session = (over: Partial<Session> = {}): Session => ({ ...structuredClone(seedSessions[0]), ...over });
const host: SshHost = { id: "ssh-1", name: "web1", host: "10.0.0.5", port: 0, user: "deploy", authType: "password" };

describe("stored sessions", () => {
  it("leaves nothing running after a restart", () => {
    const streaming: Message = {
      id: "a",
      role: "assistant",
      content: "half",
      timestamp: "",
      isStreaming: true,
      steps: [
        { id: "s1", title: "t", status: "done", expanded: false, tools: [] },
        { id: "s2", title: "t", status: "running", expanded: false, tools: [] },
      ],
    };
    const quiet: Message = { id: "u", role: "user", content: "q", timestamp: "" };
    const [loaded] = readStoredSessions([session({ status: "running", messages: [quiet, streaming] })]).sessions;
    expect(loaded.status).toBe("needs_review");
    expect(loaded.messages[0]).toBe(quiet);
    expect(loaded.messages[1]).toMatchObject({ isStreaming: false, content: "half" });
    expect(loaded.messages[1].steps!.map((s) => s.status)).toEqual(["done", "done"]);
    expect(readStoredSessions([session({ status: "completed" })]).sessions[0].status).toBe("completed");
  });

  it("keeps entries that are not sessions as they are, and shows a session without messages", () => {
    const odd = [null, 3, "x", [1, 2, 3], { id: "o", messages: { a: 1 } }, { title: "no id", messages: [] }];
    const read = readStoredSessions([...odd, { id: "s" }]);
    expect(read.sessions).toEqual([
      { id: "s", status: undefined, messages: [], files: [], diffComments: [], designComments: [] },
    ]);
    expect(read.unreadable).toEqual(odd);
    expect(read.asStored.get(read.sessions[0])).toEqual({ id: "s" });
  });

  it.each<[string, unknown[], boolean]>([
    ["a list of finished sessions", [session(), session({ id: "b", status: "needs_review" })], false],
    ["a session left running", [session(), session({ id: "b", status: "running" })], true],
    [
      "an answer left streaming",
      [session({ messages: [{ id: "a", role: "assistant", content: "x", timestamp: "", isStreaming: true }] })],
      true,
    ],
    // kept as stored, so there is nothing to write back
    ["an entry that is not a session", [session(), 3], false],
    ["a session without messages", [{ id: "s" }], false],
    ["a message that is not one", [session({ messages: [null as unknown as Message] })], false],
  ])("tells whether %s reads differently once loaded", (_, stored, changed) => {
    expect(readStoredSessions(stored).changed).toBe(changed);
  });

  it("keeps sessions made before the stored list arrived, but not the seed", () => {
    const early = session({ id: "sess-early" });
    const loaded = [session({ id: "sess-a" })];
    expect(mergeLoadedSessions([early, session()], loaded, [seedSessions[0].id]).map((s) => s.id)).toEqual([
      "sess-early",
      "sess-a",
    ]);
  });
});

describe("the model a turn uses", () => {
  const listed = {
    ...defaultSettings,
    agentProvider: "ollama" as const,
    availableModels: { ollama: [{ id: "fake-coder" }, { id: "fake-mini" }] },
  };
  it.each<[string, string, string]>([
    ["a listed model", "fake-mini", "fake-mini"],
    ["a model the provider does not list: the first listed, as the button shows", "velmar-1.5", "fake-coder"],
    ["no model of its own and a default that is not listed", "", "fake-coder"],
  ])("%s", (_, modelId, used) => {
    expect(turnModelId(listed as Settings, modelId)).toBe(used);
  });

  // kind, the listing's ids, the session's model, the wire name sent (the button's entry)
  it.each<[ProviderKind, string[], string, string]>([
    ["anthropic", ["claude-opus-4-6", "claude-sonnet-4-6"], "sonnet-4.6", "claude-sonnet-4-6"],
    ["anthropic", ["claude-opus-4-6", "claude-sonnet-4-6"], "opus-4.6", "claude-opus-4-6"],
    ["anthropic", ["claude-sonnet-4-6", "claude-opus-4-6"], "", "claude-opus-4-6"], // the default, opus-4.6
    ["anthropic", ["claude-opus-4-6", "claude-sonnet-4-6"], "claude-sonnet-4-6", "claude-sonnet-4-6"],
    ["anthropic", ["claude-opus-4-6"], "sonnet-4.6", "claude-opus-4-6"], // not listed: the first
    ["ollama", ["llama3:latest", "velmar-1.5-9b:latest"], "velmar-1.5", "velmar-1.5-9b:latest"],
    ["ollama", ["llama3:latest", "velmar-1.5-9b:latest"], "llama3:latest", "llama3:latest"],
    ["ollama", ["llama3:latest"], "velmar-1.5", "llama3:latest"],
    ["openai", ["gpt-4.1", "gpt-4.1-mini"], "sonnet-4.6", "gpt-4.1-mini"],
  ])("%s listing %j: a session on %j sends %j, the model on its button", (kind, ids, modelId, sent) => {
    const settings = {
      ...defaultSettings,
      agentProvider: kind,
      defaultModelId: "opus-4.6",
      availableModels: { [kind]: ids.map((id) => ({ id })) },
    } as Settings;
    expect(wireModelName(kind, turnModelId(settings, modelId))).toBe(sent);
    expect(listedModelId(settings, modelId)).toBe(sent);
    // the session's own model is kept whenever the provider lists it
    if (wireModelName(kind, modelId || "opus-4.6") === sent)
      expect(turnModelId(settings, modelId)).toBe(modelId || "opus-4.6");
  });
});

describe("saving beside other windows", () => {
  const ids = (list: Session[]) => list.map((s) => s.id);
  it.each([
    // own ids, stored ids, ids this window ever had, saved ids
    [["a", "b"], [], ["a", "b"], ["a", "b"]],
    [["a"], ["x", "a"], ["a"], ["x", "a"]], // x: made in another window, kept before ours
    [["a"], ["a", "b"], ["a", "b"], ["a"]], // b: deleted here, stays deleted
    [["a"], ["b", "x", "y"], ["a", "b"], ["x", "y", "a"]],
    [[], ["x"], [], ["x"]],
  ])("own %j, stored %j, known %j: saves %j", (own, stored, known, saved) => {
    const list = mergeSessionsForSave(
      own.map((id) => session({ id, title: "ours" })),
      stored.map((id) => session({ id, title: "stored" })),
      new Set(known),
    );
    expect(ids(list)).toEqual(saved);
    for (const s of list) expect(s.title).toBe(own.includes(s.id) ? "ours" : "stored");
  });

  it("ignores stored entries that are not sessions", () => {
    expect(
      ids(mergeSessionsForSave([session({ id: "a" })], [null, 3, { title: "no id" }, session({ id: "x" })], new Set())),
    ).toEqual(["x", "a"]);
  });
});

describe("start-up rewrites", () => {
  it("points placeholder workspace paths at the current directory", () => {
    const list: Workspace[] = [
      ...(structuredClone(seedWorkspaces) as Workspace[]),
      { id: "ws-win", name: "w", kind: "local", path: "C:\\Users\\dev\\code" },
    ];
    const out = rewriteWorkspacesForStart(list, testSystemInfo);
    expect(out.map((w) => w.path)).toEqual([
      "/home/dev/project",
      "/home/dev/sites/frim-site",
      "/home/dev/projects",
      "/srv/frim",
      "/home/dev/project",
    ]);
    expect(rewriteWorkspacesForStart(out, testSystemInfo)).toBe(out); // nothing to do, nothing written
    expect(rewriteWorkspacesForStart(list, { ...testSystemInfo, currentDir: "" })[0].path).toBe("/home/dev");
  });

  it("names the local computer after the machine", () => {
    const out = rewriteComputersForStart(structuredClone(seedComputers) as never, testSystemInfo);
    expect(out[0]).toMatchObject({ name: "devbox", os: "linux (x86_64) · WebKitGTK" });
    expect(out[1].name).toBe(seedComputers[1].name);
  });
});

describe("model picker", () => {
  it.each([
    [200_000, "200K"],
    [1_000_000, "1M"],
    [1_048_576, "1M"],
    [1_500_000, "1.5M"],
    [4_096, "4K"],
    [undefined, "—"],
    [0, "—"],
  ])("shows a context window of %j as %s", (tokens, shown) => {
    expect(formatContextWindow(tokens)).toBe(shown);
  });

  it("lists the provider's models when known, else the seed rows of its groups", () => {
    const listed = computePickerModels({
      ...defaultSettings,
      agentProvider: "deepseek",
      availableModels: {
        deepseek: [
          { id: "ds-1", contextWindow: 131072 },
          { id: "ds-2", name: "Two" },
        ],
      },
    });
    expect(listed).toEqual([
      { id: "ds-1", name: "ds-1", shortName: "ds-1", provider: "DeepSeek", contextWindow: "131K" },
      { id: "ds-2", name: "Two", shortName: "Two", provider: "DeepSeek", contextWindow: "—" },
    ]);
    expect(computePickerModels({ ...defaultSettings, agentProvider: "ollama" }).map((m) => m.id)).toEqual([
      "velmar-1.5",
      "frim-core",
    ]);
    expect(computePickerModels({ ...defaultSettings, agentProvider: "cli" })).toHaveLength(seedModels.length);
    expect(
      computePickerModels({ ...defaultSettings, agentProvider: "anthropic", availableModels: { anthropic: [] } }).every(
        (m) => m.provider === "Anthropic",
      ),
    ).toBe(true);
  });
});

describe("derived values and the turn's workspace", () => {
  const base = {
    sessions: [] as Session[],
    activeSessionId: "",
    sshHosts: [host],
    workspaces: structuredClone(seedWorkspaces) as Workspace[],
    systemInfo: testSystemInfo,
    settings: { ...defaultSettings },
  };

  it.each([
    ["a listed workspace", { workspaceId: "ws-site" }, "/home/dev/sites/frim-site"],
    ["an unknown workspace", { workspaceId: "ws-gone" }, "/workspace/frim-desktop"],
    ["the home pseudo workspace", { workspaceId: "home" }, "/home/dev"],
    ["a remote session", { remoteHostId: "ssh-1", remoteWorkspacePath: "/srv/app" }, "/srv/app"],
    ["a remote session without a path", { remoteHostId: "ssh-1" }, "/"],
    ["a session whose host is gone", { remoteHostId: "ssh-gone", remoteWorkspacePath: "/srv" }, "/srv"],
    ["a session whose host is gone, without a path", { remoteHostId: "ssh-gone", remoteWorkspacePath: undefined }, "/"],
  ])("%s", (_what, over, path) => {
    const s = session(over);
    expect(deriveValues({ ...base, sessions: [s], activeSessionId: s.id }).workspacePath).toBe(path);
    expect(sessionWorkspacePath(s, base.workspaces, testSystemInfo)).toBe(path);
  });

  it("treats a removed host as none, but never lets a local folder stand in for its path", () => {
    const s = session({ remoteHostId: "ssh-gone", remoteWorkspacePath: "/srv" });
    const derived = deriveValues({ ...base, sessions: [s], activeSessionId: "nope" });
    expect(derived.activeSession).toBe(s);
    expect(derived.activeRemoteHost).toBeNull();
    expect(derived.workspacePath).toBe("/srv");
    expect(deriveValues({ ...base, workspaces: [] }).workspacePath).toBe("/home/dev/project");
    expect(sessionWorkspacePath(null, base.workspaces, testSystemInfo)).toBe("/workspace/frim-desktop");
    expect(sessionWorkspacePath(null, [], testSystemInfo)).toBe("/home/dev/project");
  });
});

describe("SSH targets and credentials", () => {
  it("sends only what the host's method needs, in field order", () => {
    expect(buildSshTarget(host, { password: "pw", keyPassphrase: "pp" })).toEqual({
      host: "10.0.0.5",
      port: 22,
      user: "deploy",
      authType: "password",
      password: "pw",
    });
    const keyHost: SshHost = { ...host, port: 2222, authType: "key", keyPath: "~/.ssh/id" };
    const target = buildSshTarget(keyHost, { password: "pw", keyPassphrase: "pp" });
    expect(Object.keys(target)).toEqual(["host", "port", "user", "authType", "keyPath", "keyPassphrase"]);
    expect(buildSshTarget({ ...keyHost, keyPath: "" }, {})).toEqual({
      host: "10.0.0.5",
      port: 2222,
      user: "deploy",
      authType: "key",
    });
  });

  it.each([
    ["SSH authentication failed for a@b (method: password).", true],
    ["Permission DENIED", true],
    ["SSH key is passphrase-protected; provide keyPassphrase", true],
    ["SSH password is required", true],
    ["bad Credentials", true],
    ["Could not decrypt SSH key: error in libcrypto", true],
    ["SSH connect to h:22 failed: Connection refused", false],
    ["timed out", false],
  ])("%j looks like an authentication failure: %s", (text, expected) => {
    expect(isAuthLooking(text)).toBe(expected);
  });
});

describe("turn sums", () => {
  it.each([
    [75_000, "1m 15s"],
    [300, "1s"],
    [0, "1s"],
    [59_600, "1m 00s"],
    [59_400, "59s"],
    [3_725_000, "62m 05s"],
  ])("a turn of %d ms is labelled %s", (ms, label) => {
    expect(turnDurationLabel(ms)).toBe(label);
  });

  it("rounds the cost to four decimals after adding", () => {
    expect(addCost(0.00012, 0.00005)).toBe(0.0002);
    expect(addCost(1.23456, 0)).toBe(1.2346);
  });
});

describe("filing agent tabs", () => {
  it("replaces the tab of the same path and keeps its id", () => {
    const s = session({ files: [{ ...buildFileTab("a.ts", "/w/a.ts", "", "x"), id: "file-fs-1" }] });
    const { session: next, id } = fileTabIntoSession(s, buildFileTab("a.ts", "/w/a.ts", "x", "y"));
    expect(id).toBe("file-fs-1");
    expect(next.files).toHaveLength(1);
    expect(next.files[0]).toMatchObject({ id: "file-fs-1", content: "y" });
    expect(next.activeFileId).toBe("file-fs-1");
  });

  it("gives two paths with the same tab id two tabs", () => {
    let s = session();
    const first = fileTabIntoSession(s, buildFileTab("a-b", "/w/a-b", "", "dash"));
    s = first.session;
    const second = fileTabIntoSession(s, buildFileTab("a.b", "/w/a.b", "", "dot"));
    s = second.session;
    expect([first.id, second.id]).toEqual(["file-agent-_w_a_b", "file-agent-_w_a_b-2"]);
    expect(s.files.map((f) => [f.path, f.content])).toEqual([
      ["/w/a-b", "dash"],
      ["/w/a.b", "dot"],
    ]);
    const again = fileTabIntoSession(s, buildFileTab("a.b", "/w/a.b", "dot", "dot2"));
    expect(again.id).toBe("file-agent-_w_a_b-2");
    expect(again.session.files.map((f) => f.content)).toEqual(["dash", "dot2"]);
  });
});
