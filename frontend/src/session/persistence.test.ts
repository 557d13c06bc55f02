import { afterEach, describe, expect, it, vi } from "vitest";
import { storageKeys } from "../model/storage";
import { seedSessions, seedWorkspaces } from "../model/seeds";
import type { Session, SshHost } from "../model/types";
import type { SessionEnvironment } from "./environment";
import { fakeEnvironment, noticeBus, settle, type FakeEnvOptions } from "./testing/fakeEnvironment";
import { disposeStarted, scriptedLoop, session, setup, webHost } from "./testing/startedController";

afterEach(disposeStarted);

describe("start-up", () => {
  it("migrates a keyless OpenAI record and stores the result at once", async () => {
    const t = setup({ storage: { [storageKeys.settings]: { agentProvider: "openai", apiKey: "", theme: "light" } } });
    expect(t.state.settings).toMatchObject({ agentProvider: "ollama", defaultModelId: "velmar-1.5", theme: "light" });
    expect(t.storage.json(storageKeys.settings)).toMatchObject({
      agentProvider: "ollama",
      customModelOverride: "velmar-1.5-9b:latest",
      localModelEnabled: true,
    });
    expect(t.log.applied).toEqual([[t.state.settings, 100]]);
    expect(t.log.themes).toEqual(["light"]);
  });

  it("loads seeds for unreadable lists and points placeholder workspaces at the current directory", async () => {
    const t = setup({
      storage: {
        [storageKeys.workspaces]: { not: "a list" },
        [storageKeys.sshHosts]: "{",
        [storageKeys.skills]: { "sk-git": false },
      },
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
      messages: [
        {
          id: "m",
          role: "assistant",
          content: "x",
          timestamp: "",
          isStreaming: true,
          steps: [{ id: "s", title: "", status: "running", expanded: false, tools: [] }],
        },
      ],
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

    // a step left running: the file is made to match the window
    const stale = setup({
      storedSessions: [
        session("sess-a", {
          messages: [
            {
              id: "m",
              role: "assistant",
              content: "x",
              timestamp: "",
              steps: [{ id: "s", title: "", status: "running", expanded: false, tools: [] }],
            },
          ],
        }),
      ],
    });
    await settle();
    await vi.advanceTimersByTimeAsync(800);
    expect(stale.log.saved.map((l) => l.map((s) => s.id))).toEqual([["sess-a"]]);
    // an entry that cannot be shown is kept as it is: nothing to write back
    const odd = setup({ storedSessions: [session("sess-a"), 7] as Session[] });
    await settle();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(odd.log.saved).toHaveLength(0);

    // a session made before the list arrived is in the window only until it is saved
    const frames: (() => void)[] = [];
    const early = setup({ storedSessions: [session("sess-a")] }, { afterFirstFrame: (run) => void frames.push(run) });
    early.controller.set("sessions", (list) => [session("sess-early"), ...list]);
    frames.shift()!();
    await settle();
    await vi.advanceTimersByTimeAsync(800);
    expect(early.log.saved.map((l) => l.map((s) => s.id))).toEqual([["sess-early", "sess-a"]]);
  });

  const step = { id: "st", title: "Read", status: "done", expanded: false, tools: [] };
  const withoutFiles = () => {
    // eslint-disable-next-line @typescript-eslint/no-unused-vars
    const { files, ...rest } = session("s-nofiles");
    return rest;
  };
  it.each<[string, () => unknown[], string[], string | null]>([
    [
      "a null step",
      () => [
        session("s-a", {
          messages: [{ id: "m", role: "assistant", content: "x", timestamp: "", steps: [null, step] as never }],
        }),
      ],
      ["s-a"],
      null,
    ],
    [
      "a null message",
      () => [session("s-a", { messages: [null as never, { id: "u", role: "user", content: "q", timestamp: "" }] })],
      ["s-a"],
      null,
    ],
    ["a session without files", () => [withoutFiles()], ["s-nofiles"], null],
    [
      "messages that are an object",
      () => [{ ...session("s-o"), messages: { a: 1 } }, session("s-a")],
      ["s-a"],
      "A session could not be read",
    ],
    [
      "entries that are not objects",
      () => [42, session("s-a"), "text", null, [1, 2, 3]],
      ["s-a"],
      "4 sessions could not be read",
    ],
  ])(
    "a stored list with %s: shows what it can, keeps every entry as stored, and keeps saving",
    async (_, stored, shown, toast) => {
      vi.useFakeTimers();
      const t = setup({ storedSessions: stored() as Session[] });
      await settle();
      expect(t.state.sessionsLoaded).toBe(true);
      expect(t.state.sessions.map((s) => s.id)).toEqual(shown);
      // every pane can walk what it shows
      for (const s of t.state.sessions) {
        expect(
          Array.isArray(s.files) &&
            s.messages.every((m) => m !== null && typeof m === "object" && (m.steps ?? []).every((x) => x !== null)),
        ).toBe(true);
      }
      expect(t.state.toasts.map((x) => x.title)).toEqual(toast ? [toast] : []);
      // a change in this run is saved, and the file still holds every stored entry as it was
      t.controller.set("sessions", (list) => [session("sess-new"), ...list]);
      await vi.advanceTimersByTimeAsync(800);
      expect(t.log.saved).toHaveLength(1);
      const saved = t.log.saved.at(-1) as unknown[];
      expect(saved[0]).toMatchObject({ id: "sess-new" });
      expect(saved.slice(1)).toHaveLength(stored().length);
      for (const entry of stored()) expect(saved).toContainEqual(entry);
      // and again with the next change
      t.controller.set("sessions", (list) => list.filter((s) => s.id !== "sess-new"));
      await vi.advanceTimersByTimeAsync(800);
      expect(t.log.saved).toHaveLength(2);
      expect(t.log.saved.at(-1)).toEqual(expect.arrayContaining(stored()));
      expect(t.log.saved.at(-1)).toHaveLength(stored().length);
    },
  );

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
    const t = setup({
      storedSessions: new Error("The saved sessions are unreadable (not a JSON list); they are left untouched."),
    });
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
      description:
        "The saved sessions are unreadable (not a JSON list); they are left untouched. Session changes are not saved until the next start.",
    });
    t.controller.updateActiveSession((s) => ({ ...s, title: "changed" }));
    t.controller.set("sessions", (list) => [session("sess-new"), ...list]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.log.saved).toEqual([]);
    expect(t.file).toBeInstanceOf(Error);
  });

  const aside = "/home/dev/.config/dev.frim.desktop/frim-sessions.json.unreadable-20261213-101500";
  it("a sessions file held back by bad bytes: set aside, and the list with them replaced is shown and saved", async () => {
    vi.useFakeTimers();
    const mended = [session("sess-a"), { ...session("sess-b"), title: "bad \uFFFD byte" }];
    const t = setup({
      storedSessions: new Error("Could not read sessions file: stream did not contain valid UTF-8"),
      setAsideTo: aside,
      mendedSessions: mended,
    });
    await settle();
    expect(t.state.toasts).toEqual([
      expect.objectContaining({
        title: "Sessions loaded with bad bytes replaced",
        variant: "warning",
        description: `The file as it was is kept as ${aside}.`,
      }),
    ]);
    expect(t.state.sessionsLoaded).toBe(true);
    expect(t.state.sessions.map((s) => [s.id, s.title])).toEqual([
      ["sess-a", mended[0].title],
      ["sess-b", "bad \uFFFD byte"],
    ]);
    t.controller.set("sessions", (list) => [session("sess-new"), ...list]);
    await vi.advanceTimersByTimeAsync(800);
    expect(t.log.saved.map((l) => l.map((s) => s.id))).toEqual([["sess-new", "sess-a", "sess-b"]]);
  });

  it.each<[string, string, string | undefined, string]>([
    [
      "text that does not parse",
      "The saved sessions are unreadable (not a JSON list); they are left untouched.",
      aside,
      `The file is kept as ${aside}.`,
    ],
    [
      "text that is not UTF-8",
      "Could not read sessions file: stream did not contain valid UTF-8",
      aside,
      `The file is kept as ${aside}.`,
    ],
    [
      "a file over the size bound",
      "Could not read sessions file: the file is larger than 256 MiB (268435457 bytes)",
      aside,
      `The file is kept as ${aside}.`,
    ],
    // cannot be moved: the next start may read it, so nothing is saved over it
    [
      "a file that cannot be opened",
      "Could not read sessions file: Permission denied (os error 13)",
      undefined,
      "Session changes are not saved until the next start.",
    ],
  ])(
    "a sessions file with %s: says so once, keeps the file, and saves the run's sessions when it was set aside",
    async (_, why, setAsideTo, said) => {
      vi.useFakeTimers();
      const t = setup({ storedSessions: new Error(why), setAsideTo });
      await settle();
      expect(t.state.toasts).toEqual([
        expect.objectContaining({
          title: "Sessions could not be loaded",
          variant: "error",
          description: `${/[.!?]$/.test(why) ? why : `${why}.`} ${said}`,
        }),
      ]);
      expect(t.log.setAside).toEqual(setAsideTo ? [[expect.objectContaining({ message: why }), setAsideTo]] : []);
      expect(t.state.sessionsLoaded).toBe(setAsideTo !== undefined);
      t.controller.set("sessions", (list) => [session("sess-new"), ...list]);
      await vi.advanceTimersByTimeAsync(800);
      expect(t.log.saved.map((l) => l.map((s) => s.id))).toEqual(setAsideTo ? [["sess-new"]] : []);
      expect(t.state.toasts).toHaveLength(1);
    },
  );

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
    const t = setup(
      { storedSessions: [session("sess-a")] },
      {
        afterFirstFrame: (run) => void frames.push(run),
        sessionNotices: {
          announceSave: () => {},
          announceDeleted: () => {},
          watch: (l) => {
            heard = () => l({ kind: "saved" });
            return () => {};
          },
        },
      },
    );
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
    const t = setup(
      { storedSessions: [session("sess-a")] },
      {
        sessionNotices: {
          announceSave: () => void announced++,
          announceDeleted: () => {},
          watch: (l) => {
            heard = () => l({ kind: "saved" });
            return () => {};
          },
        },
      },
    );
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
  async function twoWindows(
    stored: Session[],
    b: { options?: FakeEnvOptions; extra?: Partial<SessionEnvironment>; holdLoad?: Promise<void> } = {},
  ) {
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
  ] as const)(
    "a deletion elsewhere of %s moves this window on as its own would",
    async (_name, list, active, nextActive, nextView) => {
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
    },
  );

  it("stops a turn running in a session another window deleted", async () => {
    vi.useFakeTimers();
    const loop = scriptedLoop(
      (r) => new Promise<void>((resolve) => r.signal.addEventListener("abort", () => resolve())),
    );
    const { a, b, stored } = await twoWindows([session("sess-a"), session("sess-b")], {
      extra: { runAgentLoop: loop.runAgentLoop },
    });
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
    const t = setup(
      {},
      {
        watchStorage: (l) => {
          listener = l;
          watching++;
          return () => void watching--;
        },
      },
    );
    await settle();
    expect(watching).toBe(1);
    const host: SshHost = { ...webHost, id: "ssh-other" };
    const workspace = { id: "ws-other", name: "other", kind: "local" as const, path: "/srv/other" };
    const other: Record<string, string> = {
      [storageKeys.settings]: JSON.stringify({ ...t.state.settings, theme: "light" }),
      [storageKeys.workspaces]: JSON.stringify([...t.state.workspaces, workspace]),
      [storageKeys.sshHosts]: JSON.stringify([host]),
      [storageKeys.skills]: JSON.stringify({
        ...Object.fromEntries(t.state.skills.map((k) => [k.id, k.enabled])),
        "sk-git": false,
      }),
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

describe("stored sessions that share an id", () => {
  // each file: [id, title] per entry; a bare entry ({ id, title }) is shown mended
  it.each<[string, [string, string, "bare"?][]]>([
    [
      "two",
      [
        ["x", "first"],
        ["x", "second"],
      ],
    ],
    [
      "three among others",
      [
        ["x", "a"],
        ["y", "b"],
        ["x", "c"],
        ["x", "d"],
      ],
    ],
    [
      "a new id already taken",
      [
        ["x", "a"],
        ["x", "b"],
        ["x-2", "c"],
      ],
    ],
    [
      "a later one shown mended",
      [
        ["x", "a"],
        ["x", "bare", "bare"],
      ],
    ],
  ])("%s: every row is its own session, kept so", async (_, entries) => {
    vi.useFakeTimers();
    const file = entries.map(([id, title, bare]) =>
      bare ? ({ id, title } as unknown as Session) : session(id, { title, messages: [] }),
    );
    const titles = entries.map(([, title]) => title);
    const loop = scriptedLoop(() => {});
    const t = setup({ storedSessions: file }, { runAgentLoop: loop.runAgentLoop });
    await settle();
    const rows = t.state.sessions;
    expect(rows.map((s) => s.title)).toEqual(titles);
    expect(new Set(rows.map((s) => s.id)).size).toBe(rows.length);
    // the new ids are saved as shown, and every entry is written back as it was but for its id
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.log.saved.at(-1)!.map((s) => s.id)).toEqual(rows.map((s) => s.id));
    expect(t.log.saved.at(-1)!.map((s) => s.title)).toEqual(titles);

    // a prompt sent in each row lands in that row alone
    for (const row of rows) {
      t.controller.set("activeSessionId", row.id);
      await t.controller.runTurn(row.id, `to ${row.title}`, false);
    }
    for (const s of t.state.sessions)
      expect(s.messages.filter((m) => m.role === "user").map((m) => m.content)).toEqual([`to ${s.title}`]);

    // deleting a row removes that session alone, from the list and from the file
    const [gone, ...kept] = t.state.sessions;
    t.controller.deleteSession(gone.id);
    expect(t.state.sessions.map((s) => s.title)).toEqual(kept.map((s) => s.title));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.log.saved.at(-1)!.map((s) => s.title)).toEqual(kept.map((s) => s.title));

    // the next start reads the same ids
    const again = setup({ storedSessions: t.log.saved.at(-1) });
    await settle();
    expect(again.state.sessions.map((s) => s.id)).toEqual(kept.map((s) => s.id));
  });
});

describe("a new session", () => {
  it("is saved with its prompt at once, then after each quiet spell", async () => {
    vi.useFakeTimers();
    const loop = scriptedLoop(() => new Promise<void>(() => {})); // an answer that takes its time
    const t = setup({ storedSessions: [session("sess-a")] }, { runAgentLoop: loop.runAgentLoop });
    await settle();
    // made as the new-session view makes it, its turn started a frame later
    t.controller.set("sessions", (list) => [session("sess-new", { messages: [] }), ...list]);
    await vi.advanceTimersByTimeAsync(16);
    expect(t.log.saved).toHaveLength(0);
    void t.controller.runTurn("sess-new", "first prompt", false);
    await vi.advanceTimersByTimeAsync(0);
    expect(t.log.saved).toHaveLength(1);
    const stored = t.log.saved[0].find((s) => s.id === "sess-new")!;
    expect(stored.messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "first prompt"],
      ["assistant", ""],
    ]);
    // the answer's next changes wait for the quiet spell again
    t.controller.updateSession("sess-new", (s) => ({ ...s, title: "renamed" }));
    await vi.advanceTimersByTimeAsync(799);
    expect(t.log.saved).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.log.saved).toHaveLength(2);
  });
});

describe("saves that fail", () => {
  const noSpace = "No space left on device (os error 28)";
  const quota = "The quota has been exceeded.";

  /** A window whose sessions file and storage can be full; the close handler it registers. */
  async function fullDisk() {
    vi.useFakeTimers();
    const full = { file: false, storage: false };
    const attempts = { file: 0, storage: 0 };
    const values = new Map<string, string>();
    let close: (() => Promise<"keep" | void>) | null = null;
    const t = setup(
      {
        storedSessions: [session("sess-a")],
        save: async () => {
          attempts.file++;
          if (full.file) throw noSpace;
        },
      },
      {
        storage: {
          read: (key) => values.get(key) ?? null,
          write: (key, text) => {
            attempts.storage++;
            if (full.storage) return quota;
            values.set(key, text);
          },
        },
        beforeWindowClose: (save) => {
          close = save;
          return () => (close = null);
        },
      },
    );
    await settle();
    const toasts = () => t.state.toasts.map((x) => `${x.variant}: ${x.title}: ${x.description}`);
    return { t, full, attempts, values, toasts, close: () => close!() };
  }

  it.each<[string, "file" | "storage", string]>([
    ["the sessions file", "file", noSpace],
    ["the stored settings", "storage", quota],
  ])(
    "%s: said once with the reason, tried again after 2, 4, then every 8 s, and said when it worked",
    async (_, what, reason) => {
      const { t, full, attempts, values, toasts } = await fullDisk();
      full[what] = true;
      const change = (n: number) =>
        what === "file"
          ? t.controller.updateSession("sess-a", (s) => ({ ...s, title: `title ${n}` }))
          : t.controller.updateSettings({ fontSize: 10 + n });
      change(1);
      await vi.advanceTimersByTimeAsync(800);
      expect(toasts()).toEqual([
        `error: Changes could not be saved: ${reason} Saving is tried again every few seconds.`,
      ]);
      // tried again on the timer, less and less often, never said twice
      const failingFor = async (tried: number) => {
        await vi.advanceTimersByTimeAsync(15_000);
        expect(attempts[what]).toBe(tried + 3); // after 2, 6 and 14 s
        await vi.advanceTimersByTimeAsync(8_000);
        expect(attempts[what]).toBe(tried + 4);
      };
      await failingFor(attempts[what]);
      expect(t.state.toasts.filter((x) => x.variant === "error")).toHaveLength(0); // gone after its while
      full[what] = false;
      change(2);
      await vi.advanceTimersByTimeAsync(2_000);
      expect(toasts()).toEqual(["success: Changes saved: Saving works again."]);
      if (what === "file") expect(t.log.saved.at(-1)!.map((s) => s.title)).toEqual(["title 2"]);
      else expect(JSON.parse(values.get(storageKeys.settings)!)).toMatchObject({ fontSize: 12 });
      const settled = attempts[what];
      await vi.advanceTimersByTimeAsync(10_000);
      expect(attempts[what]).toBe(settled); // nothing more to try
      // failing again starts over at 2 s
      full[what] = true;
      change(3);
      await vi.advanceTimersByTimeAsync(800);
      await failingFor(attempts[what]);
    },
  );

  it("a setting the storage took but has no room to keep: said, written again until it is kept", async () => {
    vi.useFakeTimers();
    const values = new Map<string, string>();
    const writes: string[] = [];
    let full = false;
    const t = setup(
      { storedSessions: [session("sess-a")] },
      {
        storage: {
          read: (key) => values.get(key) ?? null,
          write: (key, text) => {
            if (key === storageKeys.settings) writes.push(text);
            values.set(key, text);
          },
          kept: async () => {
            if (full) throw noSpace;
          },
        },
      },
    );
    await settle();
    const toasts = () => t.state.toasts.map((x) => `${x.variant}: ${x.title}: ${x.description}`);
    full = true;
    writes.length = 0;
    t.controller.updateSettings({ theme: "light" });
    await vi.advanceTimersByTimeAsync(100);
    expect(toasts()).toEqual([
      `error: Changes could not be saved: ${noSpace} Saving is tried again every few seconds.`,
    ]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(writes.length).toBe(2); // written again, as a change the storage cannot take for none
    expect(JSON.parse(writes[1])).toEqual(JSON.parse(writes[0]));
    expect(writes[1]).not.toBe(writes[0]);
    full = false;
    await vi.advanceTimersByTimeAsync(4_000);
    expect(writes.length).toBe(3);
    expect(toasts().at(-1)).toBe("success: Changes saved: Saving works again.");
    expect(JSON.parse(values.get(storageKeys.settings)!)).toMatchObject({ theme: "light" });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(writes.length).toBe(3); // nothing more to try
  });

  it("keeps the window at a close while changes are unsaved, says why, and lets a second close go", async () => {
    const { t, full, toasts, close } = await fullDisk();
    expect(await close()).toBeUndefined(); // nothing unsaved
    full.file = true;
    t.controller.updateSession("sess-a", (s) => ({ ...s, title: "unsaved" }));
    expect(await close()).toBe("keep");
    expect(toasts().at(-1)).toBe(
      `error: Changes are not saved: ${noSpace} Close the window again to close it anyway; the unsaved changes are lost.`,
    );
    expect(await close()).toBeUndefined();
    // once saving works again, a close goes at once; after a new failure it is kept again
    full.file = false;
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await close()).toBeUndefined();
    full.file = true;
    t.controller.updateSession("sess-a", (s) => ({ ...s, title: "unsaved again" }));
    expect(await close()).toBe("keep");
    // a close that saves in time goes
    full.file = false;
    t.controller.updateSession("sess-a", (s) => ({ ...s, title: "saved on close" }));
    expect(await close()).toBeUndefined();
    expect(t.log.saved.at(-1)!.map((s) => s.title)).toEqual(["saved on close"]);
  });
});

describe("settings", () => {
  it("applies and stores every change, zoom included", async () => {
    const t = setup();
    t.controller.updateSettings({ theme: "light", fontSize: 15 });
    t.controller.set("zoomPercent", 120);
    expect(t.log.applied.map(([s, z]) => [s.theme, s.fontSize, z])).toEqual([
      ["dark", 13, 100],
      ["light", 15, 100],
      ["light", 15, 120],
    ]);
    expect(t.log.themes).toEqual(["dark", "light", "light"]);
    expect(t.storage.json(storageKeys.settings)).toMatchObject({ theme: "light", fontSize: 15 });
  });
});
