// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, click, key, mount, typeInto } from "../layout/testRender";
import type { FileTab, WorkbenchMode } from "../model/types";
import * as native from "../native/commands";
import type { GitWorkspaceStatus, SshTarget } from "../native/records";
import { localWorkspace, remoteWorkspace } from "../workspace";
import { WorkbenchPane, type WorkbenchPaneProps, type WorkbenchSession } from "./WorkbenchPane";
import { loadWorkbenchModes } from "./modes";

// Every native call the pane makes, answered by hand so a test decides when and in what order.
type Call = { cmd: string; args: unknown[]; resolve: (v: unknown) => void; reject: (e: unknown) => void };
const { calls, pending } = vi.hoisted(() => {
  const calls: Call[] = [];
  const pending =
    (cmd: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => {
        calls.push({ cmd, args, resolve, reject });
      });
  return { calls, pending };
});

vi.mock("../native/commands", () => ({
  listDirectory: pending("listDirectory"),
  readWorkspaceFile: pending("readWorkspaceFile"),
  writeWorkspaceFile: pending("writeWorkspaceFile"),
  gitWorkspaceStatus: pending("gitWorkspaceStatus"),
  gitFileDiff: pending("gitFileDiff"),
  runShellCommand: pending("runShellCommand"),
  showInFolder: pending("showInFolder"),
  openInVscode: pending("openInVscode"),
  openExternalUrl: pending("openExternalUrl"),
  sshListDirectory: pending("sshListDirectory"),
  sshReadWorkspaceFile: pending("sshReadWorkspaceFile"),
  sshWriteWorkspaceFile: pending("sshWriteWorkspaceFile"),
  sshGitStatus: pending("sshGitStatus"),
  sshGitFileDiff: pending("sshGitFileDiff"),
  sshExecCommand: pending("sshExecCommand"),
}));

const callsOf = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const lastCall = (cmd: string) => {
  const found = callsOf(cmd);
  if (found.length === 0) throw new Error(`no ${cmd} call`);
  return found[found.length - 1];
};
async function answer(call: Call, value: unknown) {
  await act(async () => {
    call.resolve(value);
    // past the task a long reply's parsing waits for
    await new Promise((r) => setTimeout(r, 5));
  });
}
async function fail(call: Call, error: unknown) {
  await act(async () => {
    call.reject(error);
  });
}

function tab(id: string, path: string, content: string): FileTab {
  return {
    id,
    name: path.split("/").pop() as string,
    path,
    lang: "ts",
    content,
    diffLines: [],
    additions: 0,
    deletions: 0,
  };
}

const repoStatus = (...paths: string[]): GitWorkspaceStatus => ({
  isRepo: true,
  branch: "main",
  files: paths.map((p) => ({ status: "M", path: p })),
  worktrees: ["/ws"],
});

const oneHunk = "diff --git a/a.ts b/a.ts\n--- a/a.ts\n+++ b/a.ts\n@@ -1,2 +1,2 @@\n keep\n-old text\n+new text\n";

type Setup = Partial<WorkbenchPaneProps> & { resolveSshTarget?: () => Promise<SshTarget | null> };

function setup({ resolveSshTarget, ...overrides }: Setup = {}, session?: Partial<WorkbenchSession>) {
  const notes: [string, string | undefined, string | undefined][] = [];
  const updates: [string, string][] = [];
  const comments: [string, number, string, string][] = [];
  let mode: WorkbenchMode = overrides.mode ?? "code";
  let props: WorkbenchPaneProps;
  const base: WorkbenchSession = {
    id: "s1",
    title: "Session",
    files: [tab("fa", "/ws/a.ts", "one\r\ntwo\r\n"), tab("fb", "/ws/b.ts", "bee\n")],
    activeFileId: "fa",
    diffComments: [],
    designComments: [],
    messages: [],
    ...session,
  };
  const view = mount(null);
  const render = (patch: Partial<WorkbenchPaneProps> = {}) => {
    props = { ...props, ...patch };
    view.rerender(<WorkbenchPane {...props} />);
  };
  props = {
    session: base,
    workspacePath: "/ws",
    contextKey: "s1|local|/ws",
    shellName: "bash",
    remoteMode: false,
    remoteLabel: "",
    client: resolveSshTarget ? remoteWorkspace(resolveSshTarget, native) : localWorkspace(native),
    mode,
    onModeChange: (m) => {
      mode = m;
      render({ mode: m });
    },
    onSelectFile: (id) => render({ session: { ...props.session, activeFileId: id } }),
    onOpenExternalFile: () => {},
    onUpdateFileContent: (id, text) => updates.push([id, text]),
    onAddDiffComment: (fileId, line, text, prompt) => comments.push([fileId, line, text, prompt]),
    onAddDesignComment: () => {},
    onNotify: (title, description, variant) => notes.push([title, description, variant]),
    ...overrides,
  };
  render();
  return { view, render, notes, updates, comments, props: () => props };
}

beforeEach(() => {
  calls.length = 0;
});
afterEach(() => {
  document.body.innerHTML = "";
});

// The modes are fetched on first showing; here they are all in from the start.
beforeAll(() => loadWorkbenchModes());

describe("inline save", () => {
  it("writes CRLF back, keeps the text area read-only and ignores Save and Ctrl+S while a write is in flight", async () => {
    const { view, notes, updates } = setup();
    click(view.button("Edit file"));
    const area = view.get<HTMLTextAreaElement>("textarea");
    expect(area.value).toBe("one\ntwo\n");
    typeInto(area, "one\ntwo\nthree\n");
    key(area, { key: "S", ctrlKey: true });
    expect(callsOf("writeWorkspaceFile")).toHaveLength(1);
    expect(lastCall("writeWorkspaceFile").args).toEqual(["/ws", "/ws/a.ts", "one\r\ntwo\r\nthree\r\n"]);
    expect(updates).toEqual([["fa", "one\r\ntwo\r\nthree\r\n"]]);

    expect(view.get<HTMLTextAreaElement>("textarea").readOnly).toBe(true);
    expect(view.button("Save file").disabled).toBe(true);
    const second = key(view.get("textarea"), { key: "s", metaKey: true });
    expect(second.defaultPrevented).toBe(true);
    click(view.button("Save file"));
    expect(callsOf("writeWorkspaceFile")).toHaveLength(1);

    await answer(lastCall("writeWorkspaceFile"), null);
    expect(notes).toEqual([["Saved file to disk", "/ws/a.ts", "success"]]);
    expect(view.all("textarea")).toHaveLength(0);
  });

  it("keeps the edit in the session with the native refusal when the path is outside the workspace", async () => {
    const { view, notes, updates } = setup(
      {},
      { files: [tab("fx", "/etc/elsewhere.conf", "x\n")], activeFileId: "fx" },
    );
    click(view.button("Edit file"));
    typeInto(view.get("textarea"), "y\n");
    click(view.button("Save file"));
    await fail(lastCall("writeWorkspaceFile"), "Path '/etc/elsewhere.conf' escapes workspace root '/ws'");
    expect(updates).toEqual([["fx", "y\n"]]);
    expect(notes).toEqual([
      ["Saved in session buffer only", "Path '/etc/elsewhere.conf' escapes workspace root '/ws'", "warning"],
    ]);
  });

  it("keeps a buffer per file, so an agent edit of another file loses nothing typed", () => {
    const { view, render, props } = setup();
    click(view.button("Edit file"));
    typeInto(view.get("textarea"), "typed by the user");
    // The agent writes b.ts, which becomes the active file.
    render({
      session: {
        ...props().session,
        files: [props().session.files[0], tab("fb", "/ws/b.ts", "agent text\n")],
        activeFileId: "fb",
      },
    });
    expect(view.all("textarea")).toHaveLength(0);
    expect(view.get("[data-testid=code-lines]").textContent).toContain("agent text");
    click(view.all<HTMLButtonElement>(".file-tab-btn")[0]);
    expect(view.get<HTMLTextAreaElement>("textarea").value).toBe("typed by the user");
  });

  it("says so when the SSH sign-in is cancelled", async () => {
    const resolve = vi.fn(async (): Promise<SshTarget | null> => null);
    const { view, notes } = setup({ remoteMode: true, remoteLabel: "me@box", resolveSshTarget: resolve });
    click(view.button("Edit file"));
    await act(async () => click(view.button("Save file")));
    expect(notes).toEqual([["Saved in session buffer only", "Error: SSH sign-in cancelled", "warning"]]);
    expect(callsOf("sshWriteWorkspaceFile")).toHaveLength(0);
  });
});

describe("diff mode", () => {
  it("loads the live diff on entry, and a comment's prompt names the file and the old or new line", async () => {
    const { view, comments } = setup({ mode: "diff" });
    await answer(lastCall("gitWorkspaceStatus"), repoStatus("a.ts"));
    expect(lastCall("gitFileDiff").args).toEqual(["/ws", ":(top,literal)a.ts"]);
    await answer(lastCall("gitFileDiff"), oneHunk);
    expect(view.container.textContent).toContain("Live git diff");

    const rows = view.all("[data-diff-row]");
    const delButton = rows.find((r) => r.dataset.diffRow === "del")?.querySelector("button") as HTMLButtonElement;
    click(delButton);
    const input = view.get<HTMLInputElement>(".wb-comment-box input");
    typeInto(input, "  why remove this?  ");
    key(input, { key: "Enter" });
    expect(comments).toEqual([
      ["git:a.ts", 2, "why remove this?", "Inline diff comment on a.ts old line 2: why remove this?"],
    ]);

    const addButton = rows.find((r) => r.dataset.diffRow === "add")?.querySelector("button") as HTMLButtonElement;
    click(addButton);
    typeInto(view.get<HTMLInputElement>(".wb-comment-box input"), "good");
    click(view.button("Send to Agent"));
    expect(comments[1][3]).toBe("Inline diff comment on a.ts line 2: good");
  });

  it("closes the comment box on Escape without letting the window see it", async () => {
    const { view } = setup(
      { mode: "diff" },
      { files: [{ ...tab("fa", "/ws/a.ts", "x"), diffLines: [{ type: "add", newNum: 1, text: "x" }] }] },
    );
    await answer(lastCall("gitWorkspaceStatus"), { isRepo: false, branch: "", files: [], worktrees: [] });
    click(view.get("[data-diff-row] button"));
    const seen: boolean[] = [];
    const onWindow = (e: KeyboardEvent) => seen.push(e.defaultPrevented);
    window.addEventListener("keydown", onWindow);
    key(view.get(".wb-comment-box input"), { key: "Escape" });
    window.removeEventListener("keydown", onWindow);
    expect(seen.every((prevented) => prevented)).toBe(true);
    expect(view.all(".wb-comment-box")).toHaveLength(0);
  });

  it("clears the live diff and pills on a switch of session or host, and drops the answers that come late", async () => {
    const { view, render, props } = setup({ mode: "diff" });
    await answer(lastCall("gitWorkspaceStatus"), repoStatus("a.ts"));
    await answer(lastCall("gitFileDiff"), oneHunk);
    expect(view.container.textContent).toContain("Live git diff");
    const slowStatus = lastCall("gitWorkspaceStatus");

    render({
      session: { ...props().session, id: "s2", files: [] },
      contextKey: "s2|local|/other",
      workspacePath: "/other",
    });
    expect(view.container.textContent).not.toContain("Live git diff");
    expect(view.all(".wb-pills")).toHaveLength(0);
    const fresh = lastCall("gitWorkspaceStatus");
    expect(fresh.args).toEqual(["/other"]);
    await answer(slowStatus, repoStatus("stale.ts"));
    expect(view.container.textContent).not.toContain("stale.ts");
    await answer(fresh, repoStatus("b.ts"));
    expect(view.container.textContent).toContain("b.ts");
  });

  it("shows a quick second pill's diff, not the first one's late answer", async () => {
    const { view } = setup({ mode: "diff" });
    await answer(lastCall("gitWorkspaceStatus"), repoStatus("a.ts", "b.ts"));
    const first = lastCall("gitFileDiff");
    click(view.all(".wb-pills .composer-pill")[1]);
    const second = lastCall("gitFileDiff");
    await answer(second, oneHunk.replaceAll("a.ts", "b.ts").replace("new text", "from b"));
    await answer(first, oneHunk.replace("new text", "from a"));
    expect(view.container.textContent).toContain("from b");
    expect(view.container.textContent).not.toContain("from a");
  });

  it("diffs a rename with both of its paths", async () => {
    setup({ mode: "diff" });
    await answer(lastCall("gitWorkspaceStatus"), {
      ...repoStatus(),
      files: [{ status: "R", path: "old name.ts -> new.ts" }],
    });
    expect(callsOf("gitFileDiff")).toHaveLength(0);
    expect(lastCall("runShellCommand").args).toEqual([
      "/ws",
      "git diff HEAD -M -- ':(top,literal)old name.ts' ':(top,literal)new.ts'",
    ]);
  });
});

describe("file explorer", () => {
  const listing = [
    { name: "sub", path: "/ws/sub", isDir: true, size: 0, extension: "" },
    { name: "a.ts", path: "/ws/a.ts", isDir: false, size: 1536, extension: "ts" },
  ];

  it("browses on its own, keeps the newest folder's answer and sends pills with its folder", async () => {
    const inspected: string[] = [];
    const { view, render, props } = setup({ mode: "files" });
    render({ onModeChange: (m) => inspected.push(m) });
    await answer(lastCall("listDirectory"), listing);
    await answer(lastCall("gitWorkspaceStatus"), repoStatus());
    expect(view.container.textContent).toContain("1.5 KB");

    click(view.button("Parent directory"));
    const up = [lastCall("listDirectory"), lastCall("gitWorkspaceStatus")];
    expect(up[0].args).toEqual(["/"]);
    click(view.button("sub"));
    const down = [lastCall("listDirectory"), lastCall("gitWorkspaceStatus")];
    await answer(down[0], [{ name: "deep.txt", path: "/ws/sub/deep.txt", isDir: false, size: 3, extension: "txt" }]);
    await answer(down[1], repoStatus("sub/deep.txt"));
    await answer(up[0], [{ name: "etc", path: "/etc", isDir: true, size: 0, extension: "" }]);
    await answer(up[1], { isRepo: false, branch: "", files: [], worktrees: [] });
    expect(view.get<HTMLInputElement>(".wb-path-form input").value).toBe("/ws/sub");
    expect(view.container.textContent).toContain("deep.txt");
    expect(view.container.textContent).not.toContain("etc");

    click(view.button("Open live git diff for sub/deep.txt"));
    expect(inspected).toEqual(["diff"]);
    expect(lastCall("gitWorkspaceStatus").args).toEqual(["/ws/sub"]);
    expect(props().workspacePath).toBe("/ws");
  });

  it("Escape in the path box puts the current folder back and stays there", async () => {
    const { view } = setup({ mode: "files" });
    await answer(lastCall("listDirectory"), listing);
    await answer(lastCall("gitWorkspaceStatus"), repoStatus());
    const box = view.get<HTMLInputElement>(".wb-path-form input");
    typeInto(box, "/some/where");
    const event = key(box, { key: "Escape" });
    expect(event.defaultPrevented).toBe(true);
    expect(view.get<HTMLInputElement>(".wb-path-form input").value).toBe("/ws");
  });

  it.each([
    ["signed in", true],
    ["cancelled", false],
  ])("remotely asks for the listing and the git status together under one sign-in: %s", async (_name, signIn) => {
    const target: SshTarget = { host: "127.0.0.1", user: "me" };
    // Like the session's resolver: callers that come while the sign-in is open share its answer.
    let dialogs = 0;
    let answerSignIn: ((t: SshTarget | null) => void) | null = null;
    let open: Promise<SshTarget | null> | null = null;
    const resolveSshTarget = () => {
      if (!open) {
        dialogs++;
        open = new Promise<SshTarget | null>((resolve) => (answerSignIn = resolve));
      }
      return open;
    };
    const { view } = setup({ mode: "files", remoteMode: true, remoteLabel: "me@box", resolveSshTarget });
    click(view.button("Connect & Load Remote Files"));
    await act(async () => answerSignIn?.(signIn ? target : null));
    expect(dialogs).toBe(1);
    if (!signIn) {
      expect(calls).toEqual([]);
      expect(view.all(".wb-error").map((e) => e.textContent)).toEqual(["SSH sign-in required to browse remote files."]);
      return;
    }
    // both are on their way before either answers
    expect(calls.map((c) => c.cmd).sort()).toEqual(["sshGitStatus", "sshListDirectory"]);
    await answer(lastCall("sshGitStatus"), repoStatus("a.txt"));
    await answer(lastCall("sshListDirectory"), [
      { name: "a.txt", path: "/ws/a.txt", kind: "file", sizeBytes: 1, modifiedAt: "" },
    ]);
    expect(view.all(".wb-error")).toHaveLength(0);
    expect(view.all(".wb-entry-name").map((e) => e.textContent)).toEqual(["a.txt"]);
    expect(view.all(".wb-pills .composer-pill").map((e) => e.textContent)).toEqual(["Ma.txt"]);
  });

  it("remotely opens on the connect prompt, then lists a subfolder directly", async () => {
    const target: SshTarget = { host: "127.0.0.1", user: "me" };
    const { view } = setup({
      mode: "files",
      remoteMode: true,
      remoteLabel: "me@box",
      resolveSshTarget: async () => target,
    });
    expect(view.container.textContent).toContain("Connect & Load Remote Files");
    await act(async () => click(view.button("Connect & Load Remote Files")));
    expect(lastCall("sshListDirectory").args).toEqual([target, null, "/ws"]);
    await answer(lastCall("sshListDirectory"), [
      { name: "sub dir", path: "/ws/sub dir", kind: "directory", sizeBytes: 0, modifiedAt: "" },
    ]);
    await answer(lastCall("sshGitStatus"), repoStatus());
    await act(async () => click(view.button("sub dir")));
    expect(lastCall("sshListDirectory").args).toEqual([target, null, "/ws/sub dir"]);
    await answer(lastCall("sshListDirectory"), []);
    await fail(lastCall("sshGitStatus"), "not a repo");
    expect(view.container.textContent).not.toContain("Connect & Load Remote Files");
    expect(view.get<HTMLInputElement>(".wb-path-form input").value).toBe("/ws/sub dir");
  });
});

describe("terminal", () => {
  it("guards every remote command with its own cd line and shows the typed text", async () => {
    const target: SshTarget = { host: "127.0.0.1", user: "me" };
    const { view } = setup({
      mode: "terminal",
      remoteMode: true,
      remoteLabel: "me@box",
      workspacePath: "/srv/it's",
      resolveSshTarget: async () => target,
    });
    const input = view.get<HTMLInputElement>(".wb-term-input input");
    typeInto(input, "  ls; touch MARK ");
    await act(async () => {
      view.get("form.wb-term-input").dispatchEvent(new Event("submit", { bubbles: true, cancelable: true }));
    });
    const sent = lastCall("sshExecCommand");
    expect(sent.args).toEqual([target, "cd '/srv/it'\\''s' || exit 1\nls; touch MARK", 120_000]);
    await answer(sent, {
      command: sent.args[1],
      cwd: "127.0.0.1",
      cwdFallbackWarning: null,
      stdout: "",
      stderr: "no such dir",
      exitCode: 1,
      durationMs: 3,
    });
    expect(view.get(".wb-term-cmd").textContent).toBe("ls; touch MARK");
  });

  it("records a cancelled sign-in as a failed command", async () => {
    const { view } = setup({
      mode: "terminal",
      remoteMode: true,
      remoteLabel: "me@box",
      resolveSshTarget: async () => null,
    });
    await act(async () => click(view.button("pwd")));
    expect(view.get(".wb-term-stderr").textContent).toBe("Error: SSH sign-in cancelled.");
    expect(view.get("[data-exit-code]").dataset.exitCode).toBe("1");
  });

  it("runs one command at a time, Escape clears only the field", async () => {
    const { view } = setup({ mode: "terminal" });
    await act(async () => click(view.button("git status")));
    await act(async () => click(view.button("pwd")));
    expect(callsOf("runShellCommand")).toHaveLength(1);
    await answer(lastCall("runShellCommand"), {
      command: "git status",
      cwd: "/ws",
      cwdFallbackWarning: null,
      stdout: "clean",
      stderr: "",
      exitCode: 0,
      durationMs: 4,
    });
    const input = view.get<HTMLInputElement>(".wb-term-input input");
    typeInto(input, "half typed");
    expect(key(input, { key: "Escape" }).defaultPrevented).toBe(true);
    expect(input.value).toBe("");
    key(input, { key: "ArrowUp" });
    expect(input.value).toBe("git status");
  });
});
