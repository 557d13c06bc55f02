import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { deniedText } from "../agent/loop/loop";
import { startFakeProvider, type FakeProvider } from "../agent/loop/testing/fakeProvider.mjs";
import { nodeRelayTransport } from "../agent/loop/testing/nodeTransports";
import type { AgentTurnRequest } from "../agent/loop/types";
import { buildFileTab } from "../agent/tools/diff";
import { storageKeys } from "../model/storage";
import { seedSessions, seedWorkspaces } from "../model/seeds";
import type { Session, SshHost } from "../model/types";
import { findOverlay } from "./overlays";
import { SessionController, chimeLoadDelayMs, keyListingQuietMs } from "./controller";
import type { SessionEnvironment } from "./environment";
import { fakeEnvironment, noticeBus, settle, type FakeEnvOptions } from "./testing/fakeEnvironment";

const controllers: SessionController[] = [];
afterEach(() => {
  for (const c of controllers.splice(0)) c.dispose();
  vi.useRealTimers();
});

function setup(options: FakeEnvOptions = {}, extra: Partial<SessionEnvironment> = {}) {
  const fake = fakeEnvironment(options);
  const controller = new SessionController({ ...fake.env, ...extra });
  controllers.push(controller);
  controller.start();
  return {
    ...fake,
    controller,
    get state() {
      return controller.getState();
    },
    get signInRequest() {
      return findOverlay(controller.getState().overlays, "sshSignIn")?.request ?? null;
    },
  };
}

const session = (id: string, over: Partial<Session> = {}): Session => ({ ...structuredClone(seedSessions[0]), id, title: id, ...over });
const webHost: SshHost = { id: "ssh-web", name: "web1", host: "10.1.1.1", port: 22, user: "deploy", authType: "password" };

describe("start-up", () => {
  it("migrates a keyless OpenAI record and stores the result at once", async () => {
    const t = setup({ storage: { [storageKeys.settings]: { agentProvider: "openai", apiKey: "", theme: "light" } } });
    expect(t.state.settings).toMatchObject({ agentProvider: "ollama", defaultModelId: "velmar-1.5", theme: "light" });
    expect(t.storage.json(storageKeys.settings)).toMatchObject({ agentProvider: "ollama", customModelOverride: "velmar-1.5-9b:latest", localModelEnabled: true });
    expect(t.log.applied).toEqual([[t.state.settings, 100]]);
    expect(t.log.themes).toEqual(["light"]);
  });

  it("loads seeds for unreadable lists and points placeholder workspaces at the current directory", async () => {
    const t = setup({
      storage: { [storageKeys.workspaces]: { not: "a list" }, [storageKeys.sshHosts]: "{", [storageKeys.skills]: { "sk-git": false } },
    });
    expect(t.state.sshHosts).toEqual([]);
    expect(t.state.skills.find((s) => s.id === "sk-git")?.enabled).toBe(false);
    expect(t.state.workspaces.map((w) => w.id)).toEqual(seedWorkspaces.map((w) => w.id));
    await settle();
    expect(t.state.systemInfo.hostName).toBe("devbox");
    expect(t.state.workspaces[0].path).toBe("/home/dev/project");
    expect((t.storage.json(storageKeys.workspaces) as { path: string }[])[0].path).toBe("/home/dev/project");
    expect(t.state.computers[0]).toMatchObject({ name: "devbox", os: "linux (x86_64) · WebKitGTK" });
  });
});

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

describe("stored sessions", () => {
  it("asks for them only once the first frame is painted, and not at all when unmounted before", async () => {
    const frames: (() => void)[] = [];
    const t = setup({ storedSessions: [session("sess-a")] }, { afterFirstFrame: (run) => void frames.push(run) });
    await settle();
    expect(t.log.loads).toBe(0);
    frames.shift()!();
    await settle();
    expect(t.log.loads).toBe(1);
    expect(t.state.sessions.map((s) => s.id)).toEqual(["sess-a"]);

    const early = setup({ storedSessions: [session("sess-a")] }, { afterFirstFrame: (run) => void frames.push(run) });
    early.controller.dispose();
    frames.shift()!();
    await settle();
    expect(early.log.loads).toBe(0);
    expect(early.state.sessionsLoaded).toBe(false);
  });

  it("loads them made consistent and writes them back 800 ms later", async () => {
    vi.useFakeTimers();
    const stored = session("sess-a", {
      status: "running",
      messages: [{ id: "m", role: "assistant", content: "x", timestamp: "", isStreaming: true, steps: [{ id: "s", title: "", status: "running", expanded: false, tools: [] }] }],
    });
    const t = setup({ storedSessions: [stored] });
    await settle();
    expect(t.state.sessionsLoaded).toBe(true);
    expect(t.state.sessions).toHaveLength(1);
    expect(t.state.sessions[0].status).toBe("needs_review");
    expect(t.state.sessions[0].messages[0]).toMatchObject({ isStreaming: false, steps: [{ status: "done" }] });
    expect(t.state.activeSessionId).toBe("sess-a");
    expect(t.state.activeView).toBe("new_session"); // the first view is always the new-session view
    await vi.advanceTimersByTimeAsync(799);
    expect(t.log.saved).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.log.saved).toEqual([t.state.sessions]);
  });

  it("writes back only a list that reads differently once loaded, or that gained sessions before it arrived", async () => {
    vi.useFakeTimers();
    const clean = setup({ storedSessions: [session("sess-a"), session("sess-b")] });
    await settle();
    expect(clean.state.sessions.map((s) => s.id)).toEqual(["sess-a", "sess-b"]);
    await vi.advanceTimersByTimeAsync(5_000);
    expect(clean.log.saved).toHaveLength(0);
    clean.controller.updateSession("sess-b", (s) => ({ ...s, title: "renamed" }));
    await vi.advanceTimersByTimeAsync(800);
    expect(clean.log.saved.map((l) => l.map((s) => s.title))).toEqual([["sess-a", "renamed"]]);

    // an entry that cannot be shown, a step left running: the file is made to match the window
    for (const stored of [[session("sess-a"), 7], [session("sess-a", { messages: [{ id: "m", role: "assistant", content: "x", timestamp: "", steps: [{ id: "s", title: "", status: "running", expanded: false, tools: [] }] }] })]]) {
      const stale = setup({ storedSessions: stored as Session[] });
      await settle();
      await vi.advanceTimersByTimeAsync(800);
      expect(stale.log.saved.map((l) => l.map((s) => s.id))).toEqual([["sess-a"]]);
    }

    // a session made before the list arrived is in the window only until it is saved
    const frames: (() => void)[] = [];
    const early = setup({ storedSessions: [session("sess-a")] }, { afterFirstFrame: (run) => void frames.push(run) });
    early.controller.set("sessions", (list) => [session("sess-early"), ...list]);
    frames.shift()!();
    await settle();
    await vi.advanceTimersByTimeAsync(800);
    expect(early.log.saved.map((l) => l.map((s) => s.id))).toEqual([["sess-early", "sess-a"]]);
  });

  it("shows no session for an empty stored list", async () => {
    const t = setup({ storedSessions: [] });
    t.controller.set("activeView", "session");
    await settle();
    expect(t.state.sessions).toEqual([]);
    expect(t.state.activeSessionId).toBe("");
    expect(t.state.activeView).toBe("new_session");
  });

  it("keeps the seed when there is no file, and saves from the next change on", async () => {
    vi.useFakeTimers();
    const t = setup({ storedSessions: null });
    await settle();
    expect(t.state.sessionsLoaded).toBe(true);
    expect(t.state.sessions.map((s) => s.id)).toEqual([seedSessions[0].id]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(t.log.saved).toHaveLength(0);
    t.controller.updateActiveSession((s) => ({ ...s, title: "renamed" }));
    await vi.advanceTimersByTimeAsync(800);
    expect(t.log.saved.map((l) => l[0].title)).toEqual(["renamed"]);
  });

  it("never saves over a file it could not load, and says so once", async () => {
    vi.useFakeTimers();
    const t = setup({ storedSessions: new Error("The saved sessions are unreadable (not a JSON list); they are left untouched.") });
    await settle();
    t.controller.dispose(); // strict mode mounts twice
    t.controller.start();
    await settle();
    expect(t.log.loads).toBe(2);
    expect(t.state.sessionsLoaded).toBe(false);
    expect(t.state.toasts).toHaveLength(1);
    expect(t.state.toasts[0]).toMatchObject({
      title: "Sessions could not be loaded",
      variant: "error",
      description: "The saved sessions are unreadable (not a JSON list); they are left untouched. Session changes are not saved until the next start.",
    });
    t.controller.updateActiveSession((s) => ({ ...s, title: "changed" }));
    t.controller.set("sessions", (list) => [session("sess-new"), ...list]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.log.saved).toEqual([]);
    expect(t.file).toBeInstanceOf(Error);
  });

  it("keeps the sessions another window saved meanwhile, and its own deletions", async () => {
    vi.useFakeTimers();
    const t = setup({ storedSessions: [session("sess-a"), session("sess-b")] });
    await settle();
    // another window, started with the same file, adds its session and saves
    await t.env.commands!.savePersistedSessions([session("sess-other"), session("sess-a"), session("sess-b")]);
    t.controller.deleteSession("sess-b");
    t.controller.set("sessions", (list) => [session("sess-new"), ...list]);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.log.saved.at(-1)!.map((s) => s.id)).toEqual(["sess-other", "sess-new", "sess-a"]);
    expect(t.state.sessions.map((s) => s.id)).toEqual(["sess-new", "sess-a"]);
  });

  it("reads the file before its first save when another window saved while it was loading", async () => {
    vi.useFakeTimers();
    let heard: () => void = () => {};
    const frames: (() => void)[] = [];
    const t = setup({ storedSessions: [session("sess-a")] }, {
      afterFirstFrame: (run) => void frames.push(run),
      sessionNotices: {
        announceSave: () => {},
        announceDeleted: () => {},
        watch: (l) => {
          heard = () => l({ kind: "saved" });
          return () => {};
        },
      },
    });
    frames.shift()!(); // the list is asked for
    await t.env.commands!.savePersistedSessions([session("sess-other"), session("sess-a")]);
    heard(); // before the answer came
    await settle();
    const loads = t.log.loads;
    t.controller.updateActiveSession((s) => ({ ...s, title: "one" }));
    await vi.advanceTimersByTimeAsync(800);
    expect(t.log.loads).toBe(loads + 1);
    expect(t.log.saved.at(-1)!.map((s) => s.id)).toEqual(["sess-other", "sess-a"]);
  });

  it("reads the file back before a save only when another window said it saved", async () => {
    vi.useFakeTimers();
    let heard: () => void = () => {};
    let announced = 0;
    const t = setup({ storedSessions: [session("sess-a")] }, {
      sessionNotices: {
        announceSave: () => void announced++,
        announceDeleted: () => {},
        watch: (l) => {
          heard = () => l({ kind: "saved" });
          return () => {};
        },
      },
    });
    await settle();
    const change = async (title: string) => {
      t.controller.updateActiveSession((s) => ({ ...s, title }));
      await vi.advanceTimersByTimeAsync(800);
    };
    const loads = t.log.loads; // the start-up's own read: what the file held is known from it
    await change("one");
    await change("two");
    await change("three");
    expect(t.log.loads).toBe(loads);
    expect(announced).toBe(3);

    // another window adds a session and says so: the next save reads, and keeps it
    await t.env.commands!.savePersistedSessions([session("sess-other"), ...t.log.saved.at(-1)!]);
    heard();
    await change("four");
    expect(t.log.loads).toBe(loads + 1);
    expect(t.log.saved.at(-1)!.map((s) => s.id)).toEqual(["sess-other", "sess-a"]);
    await change("five");
    expect(t.log.loads).toBe(loads + 1);
    expect(t.log.saved.at(-1)!.map((s) => s.id)).toEqual(["sess-other", "sess-a"]);
  });

  /** Two windows of one program: one sessions file (window a's), one channel between them. */
  async function twoWindows(stored: Session[], b: { options?: FakeEnvOptions; extra?: Partial<SessionEnvironment>; holdLoad?: Promise<void> } = {}) {
    const bus = noticeBus();
    const first = setup({ storedSessions: stored }, { sessionNotices: bus.notices() });
    const file = first.env.commands!;
    const second = setup(b.options, {
      sessionNotices: bus.notices(),
      ...b.extra,
      commands: {
        ...fakeEnvironment(b.options).env.commands!,
        loadPersistedSessions: async () => {
          const list = await file.loadPersistedSessions();
          await b.holdLoad;
          return list;
        },
        savePersistedSessions: file.savePersistedSessions,
      },
    });
    await settle();
    // the file as last written, by either window
    const file_ = () => first.log.saved.at(-1) ?? [];
    return { a: first, b: second, file: file_, stored: () => file_().map((s) => s.id) };
  }
  const ids = (list: readonly Session[]) => list.map((s) => s.id);

  it("never saves back a session another window deleted, whether it held it or only saw it in the file", async () => {
    vi.useFakeTimers();
    const { a, b, file, stored } = await twoWindows(["sess-a", "sess-b", "sess-c", "sess-d"].map((id) => session(id)));
    const save = () => vi.advanceTimersByTimeAsync(800);
    // window a makes a session after b started: b knows it only from the file
    a.controller.set("sessions", (list) => [session("sess-x"), ...list]);
    await save();
    b.controller.updateSession("sess-d", (s) => ({ ...s, title: "edited in b" }));
    await save();
    expect(stored()).toEqual(["sess-x", "sess-a", "sess-b", "sess-c", "sess-d"]);

    // a deletes a session b holds and saves; b's next save keeps it deleted
    a.controller.deleteSession("sess-b");
    await save();
    expect(ids(b.state.sessions)).toEqual(["sess-a", "sess-c", "sess-d"]);
    b.controller.updateSession("sess-c", (s) => ({ ...s, title: "edited in b" }));
    await save();
    expect(stored()).toEqual(["sess-x", "sess-a", "sess-c", "sess-d"]);
    expect(file()[2].title).toBe("edited in b");

    // a deletes its own session and is closed before it saves: b's save leaves it out too
    a.controller.deleteSession("sess-x");
    a.controller.dispose();
    await vi.advanceTimersByTimeAsync(0);
    b.controller.updateSession("sess-a", (s) => ({ ...s, title: "edited in b" }));
    await save();
    expect(stored()).toEqual(["sess-a", "sess-c", "sess-d"]);

    // a session b makes afterwards is kept
    b.controller.set("sessions", (list) => [session("sess-new"), ...list]);
    await save();
    expect(stored()).toEqual(["sess-new", "sess-a", "sess-c", "sess-d"]);
  });

  it.each([
    ["the active session, with others left", ["sess-a", "sess-b"], "sess-b", "sess-a", "session"],
    ["the active and only session", ["sess-b"], "sess-b", "sess-b", "new_session"],
    ["another session than the active one", ["sess-a", "sess-b"], "sess-a", "sess-a", "session"],
  ] as const)("a deletion elsewhere of %s moves this window on as its own would", async (_name, list, active, nextActive, nextView) => {
    vi.useFakeTimers();
    const { a, b } = await twoWindows(list.map((id) => session(id)));
    b.controller.set("activeSessionId", active);
    b.controller.set("activeView", "session");
    b.controller.openOverlay({ kind: "rename", sessionId: "sess-b" });
    a.controller.deleteSession("sess-b");
    expect(b.state.sessions.some((s) => s.id === "sess-b")).toBe(true); // the notice is on its way
    await vi.advanceTimersByTimeAsync(0);
    for (const t of [a, b]) {
      expect(ids(t.state.sessions)).toEqual(list.filter((id) => id !== "sess-b"));
      expect(t.state.overlays).toEqual([]);
    }
    expect(b.state.activeSessionId).toBe(nextActive);
    expect(b.state.activeView).toBe(nextView);
  });

  it("stops a turn running in a session another window deleted", async () => {
    vi.useFakeTimers();
    const loop = scriptedLoop((r) => new Promise<void>((resolve) => r.signal.addEventListener("abort", () => resolve())));
    const { a, b, stored } = await twoWindows([session("sess-a"), session("sess-b")], { extra: { runAgentLoop: loop.runAgentLoop } });
    const turn = b.controller.runTurn("sess-b", "go", false);
    await settle();
    expect(b.state.isStreaming).toBe(true);
    a.controller.deleteSession("sess-b");
    await vi.advanceTimersByTimeAsync(0);
    await turn;
    expect(loop.requests[0].signal.aborted).toBe(true);
    expect(b.state.isStreaming).toBe(false);
    expect(ids(b.state.sessions)).toEqual(["sess-a"]);
    await vi.advanceTimersByTimeAsync(1_600);
    expect(stored()).toEqual(["sess-a"]);
  });

  it("leaves out a session deleted elsewhere while its own list was still loading", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { a, b, stored } = await twoWindows([session("sess-a"), session("sess-b")], { holdLoad: held });
    expect(b.state.sessionsLoaded).toBe(false);
    a.controller.deleteSession("sess-b");
    await vi.advanceTimersByTimeAsync(0);
    release();
    await settle();
    expect(b.state.sessionsLoaded).toBe(true);
    expect(ids(b.state.sessions)).toEqual(["sess-a"]);
    b.controller.updateSession("sess-a", (s) => ({ ...s, title: "edited in b" }));
    await vi.advanceTimersByTimeAsync(1_600);
    expect(stored()).toEqual(["sess-a"]);
  });

  it("takes over the lists another window stores, without writing them back", async () => {
    let listener: (key: string | null) => void = () => {};
    let watching = 0;
    const t = setup({}, {
      watchStorage: (l) => {
        listener = l;
        watching++;
        return () => void watching--;
      },
    });
    await settle();
    expect(watching).toBe(1);
    const host: SshHost = { ...webHost, id: "ssh-other" };
    const workspace = { id: "ws-other", name: "other", kind: "local" as const, path: "/srv/other" };
    const other: Record<string, string> = {
      [storageKeys.settings]: JSON.stringify({ ...t.state.settings, theme: "light" }),
      [storageKeys.workspaces]: JSON.stringify([...t.state.workspaces, workspace]),
      [storageKeys.sshHosts]: JSON.stringify([host]),
      [storageKeys.skills]: JSON.stringify({ ...Object.fromEntries(t.state.skills.map((k) => [k.id, k.enabled])), "sk-git": false }),
    };
    const writes = t.storage.writes.length;
    for (const [key, text] of Object.entries(other)) {
      t.storage.values.set(key, text);
      listener(key);
    }
    expect(t.state.settings.theme).toBe("light");
    expect(t.state.workspaces.at(-1)).toEqual(workspace);
    expect(t.state.sshHosts).toEqual([host]);
    expect(t.state.skills.find((k) => k.id === "sk-git")?.enabled).toBe(false);
    // what is written back is what the other window wrote: no echo goes back and forth
    for (const [key, text] of t.storage.writes.slice(writes)) expect(text).toBe(other[key]);
    const settled = t.storage.writes.length;
    listener(null);
    expect(t.storage.writes.length).toBe(settled);

    // a host the other window removed takes its cached credentials with it
    const signIn = t.controller.resolveSshTarget(host);
    t.controller.submitSshCredentials({ password: "pw" });
    await signIn;
    t.storage.values.set(storageKeys.sshHosts, "[]");
    listener(storageKeys.sshHosts);
    expect(t.controller.hasCachedCredentials(host.id)).toBe(false);
    t.controller.dispose();
    expect(watching).toBe(0);
  });

  it("keeps a session made before the list arrived and drops an answer after unmount", async () => {
    const t = setup({ storedSessions: [session("sess-old")], holdLoad: true });
    t.controller.set("sessions", (list) => [session("sess-early"), ...list]);
    t.controller.set("activeSessionId", "sess-early");
    t.releaseLoad();
    await settle();
    expect(t.state.sessions.map((s) => s.id)).toEqual(["sess-early", "sess-old"]);
    expect(t.state.activeSessionId).toBe("sess-early");

    const late = setup({ storedSessions: [session("sess-x")], holdLoad: true });
    late.controller.dispose();
    late.releaseLoad();
    await settle();
    expect(late.state.sessionsLoaded).toBe(false);
  });
});

describe("toasts", () => {
  it("keeps the newest four and removes each 3,400 ms after it appeared", async () => {
    vi.useFakeTimers();
    const t = setup();
    for (let i = 1; i <= 5; i++) {
      t.controller.pushToast(`t${i}`, i === 1 ? undefined : "d", i === 5 ? "warning" : undefined);
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t2", "t3", "t4", "t5"]);
    expect(t.state.toasts[3]).toMatchObject({ variant: "warning", description: "d" });
    await vi.advanceTimersByTimeAsync(3_400 - 1_000 + 200 - 1); // t2 appeared at 200 ms
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t2", "t3", "t4", "t5"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t3", "t4", "t5"]);
    t.controller.dismissToast(t.state.toasts[0].id);
    expect(t.state.toasts.map((x) => x.title)).toEqual(["t4", "t5"]);
  });
});

describe("model listing", () => {
  const models = (n: number, prefix = "m") => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }));

  it("makes no request for deepseek without a key, nor for cli and demo", async () => {
    for (const agentProvider of ["deepseek", "nvidia", "cli", "demo"]) {
      const t = setup({ storage: { [storageKeys.settings]: { agentProvider } } });
      await settle();
      expect(t.log.listings).toEqual([]);
    }
  });

  it("keeps the first 60 models and writes the settings only when the list changed", async () => {
    const t = setup({ models: () => ({ status: 200, models: models(70), error: null }) });
    await settle();
    expect(t.log.listings).toEqual([["ollama", "http://localhost:11434/v1", ""]]);
    expect(t.state.settings.availableModels?.ollama).toHaveLength(60);
    const writes = t.storage.writesOf(storageKeys.settings);
    t.controller.updateSettings({ localModelEndpoint: "http://127.0.0.1:11434/v1/" });
    t.controller.commitProviderAddress();
    await settle();
    expect(t.log.listings).toHaveLength(2);
    expect(t.storage.writesOf(storageKeys.settings)).toBe(writes + 1); // the endpoint change only
    t.controller.updateSettings({ theme: "light" });
    await settle();
    expect(t.log.listings).toHaveLength(2);
  });

  it("drops the answer of a superseded run and keeps the list on failure", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    const slow = new Promise<void>((resolve) => (release = resolve));
    let call = 0;
    const t = setup({
      storage: { [storageKeys.settings]: { agentProvider: "openai", apiKey: "k1" } },
      models: async () => {
        call++;
        if (call === 1) {
          await slow;
          return { status: 200, models: models(2, "old"), error: null };
        }
        if (call === 2) return { status: 200, models: models(1, "new"), error: null };
        return { status: 401, models: [], error: "nope" };
      },
    });
    t.controller.updateSettings({ apiKey: "k2" });
    await vi.advanceTimersByTimeAsync(keyListingQuietMs);
    release();
    await settle();
    expect(t.state.settings.availableModels?.openai).toEqual([{ id: "new0" }]);
    t.controller.updateSettings({ apiKeys: { openai: "k3" } });
    await vi.advanceTimersByTimeAsync(keyListingQuietMs);
    expect(t.log.listings).toHaveLength(3);
    expect(t.state.settings.availableModels?.openai).toEqual([{ id: "new0" }]);
  });

  it("sends a typed key only after a quiet spell, and a typed address only once committed", async () => {
    vi.useFakeTimers();
    const t = setup({ storage: { [storageKeys.settings]: { agentProvider: "deepseek" } } });
    await settle();
    expect(t.log.listings).toEqual([]);
    for (const key of ["s", "sk", "sk-1"]) {
      t.controller.updateSettings((s) => ({ ...s, apiKeys: { ...s.apiKeys, deepseek: key } }));
      await vi.advanceTimersByTimeAsync(keyListingQuietMs - 1);
    }
    expect(t.log.listings).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.log.listings).toEqual([["deepseek", "https://api.deepseek.com/v1", "sk-1"]]);

    // Every prefix of the address is stored; none is sent the key, not even by a key edit
    // that falls quiet while the address is still being typed.
    const address = "https://api.example.com/v1";
    for (let n = 1; n <= address.length; n++) {
      t.controller.updateSettings((s) => ({ ...s, endpointOverrides: { deepseek: address.slice(0, n) } }));
      if (n === 10) t.controller.updateSettings((s) => ({ ...s, apiKeys: { deepseek: "sk-2" } }));
    }
    await vi.advanceTimersByTimeAsync(keyListingQuietMs * 2);
    expect(t.state.settings.endpointOverrides?.deepseek).toBe(address);
    expect(t.log.listings.map(([, base]) => base)).toEqual(["https://api.deepseek.com/v1", "https://api.deepseek.com/v1"]);
    t.controller.commitProviderAddress();
    t.controller.commitProviderAddress(); // Enter, then leaving the field: one listing
    await settle();
    expect(t.log.listings.slice(2)).toEqual([["deepseek", address, "sk-2"]]);

    // A committed text that is no http(s) address with a host lists nothing.
    for (const bad of ["api.example.com", "https://", "ftp://files.example.com/v1", "https:// api.example.com"]) {
      t.controller.updateSettings((s) => ({ ...s, endpointOverrides: { deepseek: bad } }));
      t.controller.commitProviderAddress();
    }
    await settle();
    expect(t.log.listings).toHaveLength(3);
    t.controller.updateSettings({ agentProvider: "ollama" });
    await settle();
    expect(t.log.listings.at(-1)).toEqual(["ollama", "http://localhost:11434/v1", ""]);
  });
});

describe("local statistics", () => {
  it("polls every 5 s while the computers view is shown", async () => {
    vi.useFakeTimers();
    let release!: () => void;
    let calls = 0;
    const t = setup({
      stats: async () => {
        const call = ++calls;
        if (call === 3) await new Promise<void>((resolve) => (release = resolve));
        return { cpuPercent: call };
      },
    });
    expect(t.log.statsCalls).toBe(0);
    t.controller.set("activeView", "computers");
    await settle();
    expect(t.log.statsCalls).toBe(1);
    expect(t.state.localStats).toEqual({ cpuPercent: 1 });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.state.localStats).toEqual({ cpuPercent: 2 });
    await vi.advanceTimersByTimeAsync(5_000);
    t.controller.set("activeView", "session");
    release();
    await settle();
    expect(t.state.localStats).toEqual({ cpuPercent: 2 }); // the late answer is dropped
    await vi.advanceTimersByTimeAsync(20_000);
    expect(t.log.statsCalls).toBe(3);
  });
});

describe("settings", () => {
  it("applies and stores every change, zoom included", async () => {
    const t = setup();
    t.controller.updateSettings({ theme: "light", fontSize: 15 });
    t.controller.set("zoomPercent", 120);
    expect(t.log.applied.map(([s, z]) => [s.theme, s.fontSize, z])).toEqual([["dark", 13, 100], ["light", 15, 100], ["light", 15, 120]]);
    expect(t.log.themes).toEqual(["dark", "light", "light"]);
    expect(t.storage.json(storageKeys.settings)).toMatchObject({ theme: "light", fontSize: 15 });
  });
});

describe("SSH hosts and sign-in", () => {
  it("stores hosts without credentials and forgets credentials with the host", async () => {
    const t = setup();
    const host = t.controller.addSshHost({ name: "web1", host: "h", port: 22, user: "u", authType: "password" });
    expect(host.id).toMatch(/^ssh-[0-9a-z]+$/);
    const target = t.controller.resolveSshTarget(host);
    expect(t.signInRequest?.host).toBe(host);
    t.controller.submitSshCredentials({ password: "secret" });
    expect(await target).toEqual({ host: "h", port: 22, user: "u", authType: "password", password: "secret" });
    expect(t.signInRequest).toBeNull();
    expect(JSON.stringify(t.storage.json(storageKeys.sshHosts))).not.toContain("secret");
    expect(await t.controller.resolveSshTarget(host)).toMatchObject({ password: "secret" }); // no second sign-in
    t.controller.removeSshHost(host.id);
    expect(t.controller.hasCachedCredentials(host.id)).toBe(false);
    expect(t.state.sshHosts).toEqual([]);
  });

  it("gives a session's workspace: local, or its host's with a sign-in asked for at the first operation", async () => {
    const t = setup({ storage: { [storageKeys.sshHosts]: [webHost] }, storedSessions: [session("s-local"), session("s-web", { remoteHostId: webHost.id })] });
    await settle();
    const local = t.controller.workspaceClient("s-local");
    const remote = t.controller.workspaceClient("s-web");
    await local.gitStatus("/w");
    const status = remote.gitStatus("/srv");
    await settle();
    expect(t.signInRequest?.host.id).toBe(webHost.id);
    t.controller.submitSshCredentials({ password: "pw" });
    await status;
    await remote.gitDiff("/srv", "a.ts");
    expect(t.workspace.calls.map((c) => [c.name, ...c.args.slice(-1)])).toEqual([
      ["gitWorkspaceStatus", "/w"],
      ["sshGitStatus", "/srv"],
      ["sshGitFileDiff", "a.ts"],
    ]);
    expect(t.workspace.calls[1].args[0]).toMatchObject({ host: webHost.host, password: "pw" });
    // The session moves back to this machine: the next operation is local.
    t.controller.updateSession("s-web", (s) => ({ ...s, remoteHostId: undefined }));
    await remote.gitStatus("/srv");
    expect(t.workspace.names.at(-1)).toBe("gitWorkspaceStatus");
  });

  it("answers an older sign-in request for another host with null", async () => {
    const t = setup();
    const first = t.controller.requestSshCredentials(webHost);
    const second = t.controller.requestSshCredentials({ ...webHost, id: "ssh-2" });
    expect(await first).toBeNull();
    t.controller.cancelSshSignIn();
    expect(await second).toBeNull();
    expect(t.signInRequest).toBeNull();
  });

  describe("operations on one host that start together share its sign-in", () => {
    const dbHost: SshHost = { ...webHost, id: "ssh-db", name: "db1", host: "10.1.1.2" };
    const setupRemote = async () => {
      const t = setup({
        storage: { [storageKeys.sshHosts]: [webHost, dbHost] },
        storedSessions: [session("s-web", { remoteHostId: webHost.id }), session("s-db", { remoteHostId: dbHost.id })],
        workspace: { files: { "/srv/a.txt": "a" } },
      });
      await settle();
      // every time the dialog opens for a host (not each re-render while it stays open)
      const shown: string[] = [];
      let open: unknown = null;
      t.controller.subscribe(() => {
        const request = t.signInRequest;
        if (request && request !== open) shown.push(request.host.id);
        open = request;
      });
      return Object.assign(t, { shown });
    };
    const outcome = (p: Promise<unknown>) =>
      p.then(
        () => "ok",
        (error: unknown) => (error instanceof Error ? `${error.name}: ${error.message}` : String(error)),
      );

    it.each([
      ["signed in", (c: SessionController) => c.submitSshCredentials({ password: "pw" }), "ok"],
      ["cancelled", (c: SessionController) => c.cancelSshSignIn(), "SshSignInCancelled: SSH sign-in cancelled"],
      ["closed", (c: SessionController) => c.closeOverlay("sshSignIn"), "SshSignInCancelled: SSH sign-in cancelled"],
    ])("%s: a listing, its git status and a target all get the one answer", async (_name, answer, expected) => {
      const t = await setupRemote();
      const client = t.controller.workspaceClient("s-web");
      const listing = outcome(client.list("/srv"));
      const status = outcome(client.gitStatus("/srv"));
      const target = t.controller.resolveSshTarget(webHost);
      await settle();
      expect(t.shown).toEqual([webHost.id]);
      answer(t.controller);
      expect(await Promise.all([listing, status])).toEqual([expected, expected]);
      const resolved = await target;
      expect(t.signInRequest).toBeNull();
      expect(t.shown).toEqual([webHost.id]);
      if (expected === "ok") {
        expect(resolved).toMatchObject({ host: webHost.host, password: "pw" });
        expect(t.workspace.names).toEqual(["sshListDirectory", "sshGitStatus"]);
        expect(t.controller.hasCachedCredentials(webHost.id)).toBe(true);
      } else {
        expect(resolved).toBeNull();
        expect(t.workspace.calls).toEqual([]);
        expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);
      }
    });

    it("a request for another host takes the dialog over and cancels every caller of the first", async () => {
      const t = await setupRemote();
      const web = t.controller.workspaceClient("s-web");
      const db = t.controller.workspaceClient("s-db");
      const webListing = outcome(web.list("/srv"));
      const webStatus = outcome(web.gitStatus("/srv"));
      await settle();
      const dbListing = outcome(db.list("/srv"));
      await settle();
      expect(await Promise.all([webListing, webStatus])).toEqual(["SshSignInCancelled: SSH sign-in cancelled", "SshSignInCancelled: SSH sign-in cancelled"]);
      expect(t.signInRequest?.host.id).toBe(dbHost.id);
      // a second operation on the host now asked for joins its dialog
      const dbStatus = outcome(db.gitStatus("/srv"));
      await settle();
      t.controller.submitSshCredentials({ password: "db-pw" });
      expect(await Promise.all([dbListing, dbStatus])).toEqual(["ok", "ok"]);
      expect(t.shown).toEqual([webHost.id, dbHost.id]);
      expect(t.workspace.calls.map((c) => [c.name, (c.args[0] as { host: string }).host])).toEqual([
        ["sshListDirectory", dbHost.host],
        ["sshGitStatus", dbHost.host],
      ]);
      expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);

      // once answered, the next sign-in for the first host is a dialog of its own
      const again = outcome(web.list("/srv"));
      await settle();
      expect(t.shown).toEqual([webHost.id, dbHost.id, webHost.id]);
      t.controller.submitSshCredentials({ password: "pw" });
      expect(await again).toBe("ok");
    });
  });

  it("tests a host, dropping credentials only after authentication-looking failures", async () => {
    let reply: () => unknown = () => ({ ok: true, message: "Connected as deploy" });
    const t = setup({ probe: async () => reply() as never });
    const signIn = (host: SshHost) => {
      const testing = t.controller.testSshHost(host);
      if (t.signInRequest) t.controller.submitSshCredentials({ password: "pw" });
      return testing;
    };
    expect(await signIn(webHost)).toBe("Connected as deploy");
    reply = () => {
      throw "SSH connect to 10.1.1.1:22 failed: Connection refused";
    };
    await expect(signIn(webHost)).rejects.toThrow("Connection refused");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(true);
    reply = () => ({ ok: false, message: "" });
    await expect(signIn(webHost)).rejects.toThrow("Probe failed");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(true);
    reply = () => ({ ok: false, message: "Permission denied (publickey)" });
    await expect(signIn(webHost)).rejects.toThrow("Permission denied");
    expect(t.controller.hasCachedCredentials(webHost.id)).toBe(false);

    const cancelled = t.controller.testSshHost(webHost);
    t.controller.cancelSshSignIn();
    await expect(cancelled).rejects.toThrow("Authentication cancelled");
  });
});

/** A loop that does what the test says, through the real callbacks. */
function scriptedLoop(script: (request: AgentTurnRequest) => Promise<void> | void) {
  const requests: AgentTurnRequest[] = [];
  const runAgentLoop = async (request: AgentTurnRequest) => {
    requests.push(request);
    await script(request);
  };
  return { runAgentLoop, requests };
}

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
    expect(request).toMatchObject({ prompt: "do it", workspacePath: "/home/dev/project", modelId: "velmar-1.5", reasoning: "medium", autonomy: "low", specMode: false, remote: null });
    expect(request.history).toHaveLength(1); // the messages before this turn
    const s = t.state.sessions[0];
    expect(s.messages.slice(1)).toEqual([
      { id: "msg-u-1000000", role: "user", content: "do it", timestamp: "Just now" },
      { id: "msg-a-1000001", role: "assistant", content: "answer", timestamp: "Now", isStreaming: false, steps: [] },
    ]);
    expect(s).toMatchObject({ status: "completed", updatedLabel: "Now", durationLabel: "1m 15s", tokensUsed: 150, costUsd: 0.0002 });
    expect(t.state.isStreaming).toBe(false);
    expect(t.log.chimes).toEqual([0.28]);
    expect(t.state.toasts.map((x) => [x.title, x.description, x.variant])).toEqual([["Agent finished turn", "Provider: ollama", "success"]]);
  });

  it("shows a failure of the loop as a harness error and still ends with chime and toast", async () => {
    for (const [thrown, text] of [
      [new TypeError("boom"), "Harness error: TypeError: boom"],
      ["Invalid header name", "Harness error: Invalid header name"],
    ] as const) {
      const t = await ready({ ...loaded(), storage: { [storageKeys.settings]: { soundEffects: false } } }, { runAgentLoop: async () => Promise.reject(thrown) });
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
      [{ provider: "ollama", base: "http://127.0.0.1:9/v1", detail: "curl: (7) Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server" }, "Provider: ollama — is the provider running at http://127.0.0.1:9/v1?"],
      [{ provider: "openai", base: "https://api.openai.com/v1", detail: "Rate limit reached (rate_limit_error)" }, "Provider: openai — Rate limit reached (rate_limit_error)"],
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
      expect(t.state.toasts.map((x) => [x.title, x.description, x.variant])).toEqual([["Agent turn failed", description, "error"]]);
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
    expect(a.files.map((f) => [f.id, f.content])).toEqual([["file-agent-_w_a_b", "3"], ["file-agent-_w_a_b-2", "2"]]);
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
  const cli = { [storageKeys.settings]: { agentProvider: "cli", cliBridgeCommand: "agent" }, [storageKeys.sshHosts]: [webHost] };

  async function remote(options: FakeEnvOptions = {}) {
    const t = setup({ storedSessions: [remoteSession], storage: cli, workspace: { shell: () => ({ stdout: "remote ok" }) }, ...options });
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
    expect(lastMessage(t).content).toBe("SSH sign-in to web1 was cancelled — the turn was aborted before any tool ran.");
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
    expect(t.workspace.calls).toEqual([{ name: "sshExecCommand", args: [target, "cd '/srv/app' || exit 1\nagent 'go'", 300_000] }]);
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
    ["SSH connect to 10.1.1.1:22 failed: timed out", "SSH connection to web1 failed: SSH connect to 10.1.1.1:22 failed: timed out", true],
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
      { storedSessions: [session("sess-a", { autonomy: "manual", workspaceId: "home" })], storage: { [storageKeys.settings]: settings }, workspace: { files: { "/home/dev/notes.md": files["/home/dev/project/notes.md"] } } },
      { streamTransport: nodeRelayTransport() },
    );
    await settle();

    const turn = t.controller.runTurn("sess-a", 'fix [[tool:edit_file {"path":"notes.md","old_str":"todo","new_str":"done"}]]', false);
    await vi.waitFor(() => expect(t.state.pendingApproval).not.toBeNull(), { timeout: 2_000 });
    expect(t.state.pendingApproval!.summary).toBe("Edit notes.md");
    t.state.pendingApproval!.resolve(true);
    await turn;

    const s = t.state.sessions[0];
    expect(t.workspace.files.get("/home/dev/notes.md")).toBe("done: one\n");
    expect(s.status).toBe("completed");
    expect(s.messages.at(-1)!.content).toBe("Tool result received: Applied surgical edit to /home/dev/notes.md (1 unique match updated).");
    expect(s.messages.at(-1)!.steps!.map((step) => step.status)).toEqual(["done", "done"]);
    expect(s.files.map((f) => f.path)).toEqual(["/home/dev/notes.md"]);
    expect(s.tokensUsed).toBeGreaterThan(0);
    expect(s.costUsd).toBe(0);
    expect(t.log.chimes).toEqual([0.28]);

    await vi.waitFor(() => expect(t.log.saved.at(-1)![0].messages).toHaveLength(3), { timeout: 2_000 });
    const savedCount = t.log.saved.length;
    t.controller.dispose();

    const reload = new SessionController({ ...t.env, storage: t.storage });
    controllers.push(reload);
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
      { storedSessions: [session("sess-a")], storage: { [storageKeys.settings]: { localModelEndpoint: provider.baseUrl } } },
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
