import { describe, expect, it } from "vitest";
import type { SshTarget } from "../native/records";
import {
  fsEntryOfRemote,
  localWorkspace,
  pickedWorkspace,
  remoteWorkspace,
  SshSignInCancelled,
  type WorkspaceClient,
  type WorkspaceCommands,
} from "./client";

const target: SshTarget = { host: "10.1.1.1", port: 22, user: "deploy", password: "pw" } as SshTarget;

/** Commands that record each call and answer what the test sets for that name. */
function recording(answers: Record<string, unknown> = {}) {
  const calls: [string, unknown[]][] = [];
  const commands = new Proxy({} as WorkspaceCommands, {
    get:
      (_, name: string) =>
      async (...args: unknown[]) => {
        calls.push([name, args]);
        return answers[name] ?? [];
      },
  });
  return { commands, calls };
}

const everyOperation = (ws: WorkspaceClient) => [
  () => ws.list("/w/src", "/w"),
  () => ws.read("/w/a.ts", "/w"),
  () => ws.write("/w", "/w/a.ts", "text"),
  () => ws.edit("/w", "/w/a.ts", "old", "new", true),
  () => ws.grep("/w", "needle", 35),
  () => ws.gitStatus("/w"),
  () => ws.gitDiff("/w", "a.ts"),
  () => ws.run("/w/it's", "make test"),
];

describe("workspace client", () => {
  it("sends each operation as the local workspace commands take it", async () => {
    const { commands, calls } = recording();
    for (const op of everyOperation(localWorkspace(commands))) await op();
    expect(calls).toEqual([
      ["listDirectory", ["/w/src"]],
      ["readWorkspaceFile", ["/w/a.ts", "/w"]],
      ["writeWorkspaceFile", ["/w", "/w/a.ts", "text"]],
      ["editWorkspaceFile", ["/w", "/w/a.ts", "old", "new", true]],
      ["grepWorkspace", ["/w", "needle", 35]],
      ["gitWorkspaceStatus", ["/w"]],
      ["gitFileDiff", ["/w", "a.ts"]],
      ["runShellCommand", ["/w/it's", "make test"]],
    ]);
  });

  it("asks for the SSH target on every remote operation and sends the SSH commands' arguments", async () => {
    const { commands, calls } = recording();
    let asked = 0;
    const ws = remoteWorkspace(async () => (asked++, target), commands);
    for (const op of everyOperation(ws)) await op();
    expect(asked).toBe(8);
    expect(calls).toEqual([
      ["sshListDirectory", [target, "/w", "/w/src"]],
      ["sshReadWorkspaceFile", [target, "/w", "/w/a.ts"]],
      ["sshWriteWorkspaceFile", [target, "/w", "/w/a.ts", "text"]],
      ["sshEditWorkspaceFile", [target, "/w", "/w/a.ts", "old", "new", true]],
      ["sshGrepWorkspace", [target, "/w", "/w", "needle", 35]],
      ["sshGitStatus", [target, "/w"]],
      ["sshGitFileDiff", [target, "/w", "a.ts"]],
      ["sshExecCommand", [target, "cd '/w/it'\\''s' || exit 1\nmake test", 120_000]],
    ]);
  });

  it("runs a remote command without a folder as it is, and lists without a root unconfined", async () => {
    const { commands, calls } = recording();
    const ws = remoteWorkspace(async () => target, commands);
    await ws.run("", "pwd", 5_000);
    await ws.list("/etc");
    await ws.read("/etc/hosts");
    expect(calls).toEqual([
      ["sshExecCommand", [target, "pwd", 5_000]],
      ["sshListDirectory", [target, null, "/etc"]],
      ["sshReadWorkspaceFile", [target, null, "/etc/hosts"]],
    ]);
  });

  it("fails a remote operation whose sign-in was cancelled before any command runs", async () => {
    const { commands, calls } = recording();
    const ws = remoteWorkspace(async () => null, commands);
    for (const op of everyOperation(ws)) await expect(op()).rejects.toBeInstanceOf(SshSignInCancelled);
    expect(calls).toEqual([]);
  });

  it("turns SSH listing entries into local ones", async () => {
    const { commands } = recording({
      sshListDirectory: [
        { name: "src", path: "/w/src", kind: "directory", sizeBytes: 4096, modifiedAt: "" },
        { name: "archive.tar.gz", path: "/w/archive.tar.gz", kind: "file", sizeBytes: 10, modifiedAt: "" },
        { name: "Makefile", path: "/w/Makefile", kind: "file", sizeBytes: 3, modifiedAt: "" },
      ],
    });
    expect(await remoteWorkspace(async () => target, commands).list("/w")).toEqual([
      { name: "src", path: "/w/src", isDir: true, size: 4096, extension: "" },
      { name: "archive.tar.gz", path: "/w/archive.tar.gz", isDir: false, size: 10, extension: "gz" },
      { name: "Makefile", path: "/w/Makefile", isDir: false, size: 3, extension: "" },
    ]);
  });

  it("picks local or remote again for every operation", async () => {
    const { commands, calls } = recording();
    let remote = false;
    const ws = pickedWorkspace(() =>
      remote ? remoteWorkspace(async () => target, commands) : localWorkspace(commands),
    );
    await ws.gitStatus("/w");
    remote = true;
    await ws.gitStatus("/srv");
    expect(ws.remote).toBe(true);
    expect(calls.map(([name]) => name)).toEqual(["gitWorkspaceStatus", "sshGitStatus"]);
  });

  it("turns remote entries into listing entries", () => {
    expect(
      fsEntryOfRemote({ name: "a.tar.gz", path: "/x/a.tar.gz", kind: "file", sizeBytes: 5, modifiedAt: "" }),
    ).toEqual({
      name: "a.tar.gz",
      path: "/x/a.tar.gz",
      isDir: false,
      size: 5,
      extension: "gz",
    });
    expect(
      fsEntryOfRemote({ name: "src", path: "/x/src", kind: "directory", sizeBytes: 0, modifiedAt: "" }).isDir,
    ).toBe(true);
    expect(
      fsEntryOfRemote({ name: "Makefile", path: "/x/Makefile", kind: "file", sizeBytes: 0, modifiedAt: "" }).extension,
    ).toBe("");
  });
});
