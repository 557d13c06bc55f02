import { describe, expect, it } from "vitest";
import type { Session, SshHost } from "../../model/types";
import { sessionActions } from "./session";

const host: SshHost = { id: "h1", name: "web1", host: "127.0.0.1", port: 22, user: "dev", authType: "key" };
function session(id: string, fields: Partial<Session> = {}): Session {
  return {
    id,
    title: `T ${id}`,
    workspaceId: "ws",
    workspaceName: "api",
    workspaceKind: "local",
    branch: "main",
    status: "idle",
    updatedLabel: "1m",
    modelId: "m",
    reasoning: "medium",
    autonomy: "medium",
    specMode: false,
    tokensUsed: 0,
    costUsd: 0,
    durationLabel: "0s",
    files: [],
    diffComments: [],
    designComments: [],
    messages: [],
    ...fields,
  };
}

function harness(list: Session[], launch: (path: string) => Promise<void> = async () => {}) {
  let sessions = list;
  const toasts: [string, string | undefined, string | undefined][] = [];
  const clipboard: string[] = [];
  const launched: string[] = [];
  const deleted: string[] = [];
  const actions = sessionActions({
    sessions: () => sessions,
    sshHosts: () => [host],
    updateSession: (id, fn) => {
      sessions = sessions.map((s) => (s.id === id ? fn(s) : s));
    },
    deleteSession: (id) => {
      deleted.push(id);
      sessions = sessions.filter((s) => s.id !== id);
    },
    pushToast: (t, d, v) => toasts.push([t, d, v]),
    writeClipboard: (text) => clipboard.push(text),
    openInVscode: (path) => {
      launched.push(path);
      return launch(path);
    },
  });
  return {
    actions,
    get sessions() {
      return sessions;
    },
    toasts,
    clipboard,
    launched,
    deleted,
  };
}

describe("session actions", () => {
  it("pin toasts from the header only; archive toasts both ways", () => {
    const h = harness([session("a"), session("b", { pinned: true, archived: true })]);
    h.actions.togglePin("a", true);
    h.actions.togglePin("b", true);
    h.actions.togglePin("a", false);
    h.actions.toggleArchive("a");
    h.actions.toggleArchive("b");
    expect(h.sessions.map((s) => [s.pinned, s.archived])).toEqual([
      [false, true],
      [false, false],
    ]);
    expect(h.toasts.map((t) => t[0])).toEqual([
      "Pinned session",
      "Unpinned session",
      "Session archived",
      "Session restored",
    ]);
  });

  it("copy link: the link in the header's toast, the title in the menu's", () => {
    const h = harness([session("a")]);
    h.actions.copyLink("a", "link");
    h.actions.copyLink("a", "title");
    expect(h.clipboard).toEqual(["frim://session/a", "frim://session/a"]);
    expect(h.toasts).toEqual([
      ["Copied session link", "frim://session/a", "success"],
      ["Copied session link", "T a", "success"],
    ]);
  });

  it.each<[string, Partial<Session>, () => Promise<void>, string[], [string, string, string]]>([
    ["launches a local workspace", {}, async () => {}, ["/w/api"], ["Launched VS Code", "/w/api", "success"]],
    [
      "reports a refused launch",
      {},
      () => Promise.reject("code: not found"),
      ["/w/api"],
      ["Could not launch VS Code", "code: not found", "error"],
    ],
    [
      "reports a page error with its kind",
      {},
      () => Promise.reject(new Error("needs the desktop")),
      ["/w/api"],
      ["Could not launch VS Code", "Error: needs the desktop", "error"],
    ],
    [
      "never opens a remote path locally",
      { remoteHostId: "h1", remoteWorkspacePath: "/srv/api" },
      async () => {},
      [],
      ["Could not launch VS Code", "The workspace is on web1; open it from that host.", "error"],
    ],
  ])("editor %s", async (_n, fields, launch, launched, toast) => {
    const h = harness([session("a", fields)], launch);
    await h.actions.openInEditor("a", "/w/api");
    expect(h.launched).toEqual(launched);
    expect(h.toasts).toEqual([toast]);
  });

  it("rename sets the title it is given; delete goes through the controller's delete", () => {
    const h = harness([session("a"), session("b")]);
    h.actions.rename("a", "New name");
    h.actions.remove("b");
    h.actions.remove("gone");
    expect(h.sessions.map((s) => s.title)).toEqual(["New name"]);
    expect(h.deleted).toEqual(["b"]);
    expect(h.toasts).toEqual([
      ["Session renamed", "New name", "success"],
      ["Session deleted", undefined, "warning"],
    ]);
  });
});
