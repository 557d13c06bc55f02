import { describe, expect, it } from "vitest";
import type { Session, SessionStatus, SidebarFilter, SidebarGrouping, Workspace } from "../model/types";
import { buildSidebarList, filterSessions, sectionHeading, sessionMarker } from "./groups";

function session(id: string, fields: Partial<Session> = {}): Session {
  return {
    id,
    title: id,
    workspaceId: "ws-a",
    workspaceName: "alpha",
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

const workspaces: Workspace[] = [
  { id: "ws-a", name: "alpha", kind: "local", path: "/a" },
  { id: "ws-b", name: "beta", kind: "cloud", path: "/b", collapsed: true },
];

// One session of each kind the sidebar treats differently.
const sessions: Session[] = [
  session("run", { status: "running" }),
  session("rev", { status: "needs_review", workspaceId: "ws-b", workspaceName: "beta" }),
  session("done", { status: "completed" }),
  session("pin", { status: "completed", pinned: true }),
  session("arch", { status: "idle", archived: true }),
  session("arch-pin", { status: "running", archived: true, pinned: true }),
  session("home1", { workspaceId: "home", workspaceName: "Home" }),
  session("gone", {
    workspaceId: "ws-gone",
    workspaceName: "old-api → web1",
    workspaceKind: "cloud",
    status: "needs_review",
  }),
  session("home2", { workspaceId: "", workspaceName: "" }),
];

type Shape = { pinned: string[]; groups: [string, string[]][]; empty: boolean };
const shape = (filter: SidebarFilter, groupBy: SidebarGrouping): Shape => {
  const list = buildSidebarList(sessions, workspaces, filter, groupBy);
  return {
    pinned: list.pinned.map((s) => s.id),
    groups: list.groups.map((g) => [g.name, g.sessions.map((s) => s.id)]),
    empty: list.empty,
  };
};

describe("sidebar list: filter × grouping", () => {
  it.each<[SidebarFilter, SidebarGrouping, Shape]>([
    [
      "all",
      "workspace",
      {
        pinned: ["pin"],
        // orphan groups first, the latest first appearance nearest the listed workspaces
        groups: [
          ["old-api", ["gone"]],
          ["Home", ["home1", "home2"]],
          ["alpha", ["run", "done"]],
          ["beta", ["rev"]],
        ],
        empty: false,
      },
    ],
    [
      "all",
      "status",
      {
        pinned: ["pin"],
        groups: [
          ["Active / Running", ["run"]],
          ["Needs Review", ["rev", "gone"]],
          ["Completed", ["done"]],
          ["Idle", ["home1", "home2"]],
        ],
        empty: false,
      },
    ],
    [
      "all",
      "recent",
      {
        pinned: ["pin"],
        groups: [["Recent Sessions", ["run", "rev", "done", "home1", "gone", "home2"]]],
        empty: false,
      },
    ],
    // archived ones appear only here, pinned or not, and the pinned one only under Pinned
    [
      "archived",
      "workspace",
      {
        pinned: ["arch-pin"],
        groups: [
          ["alpha", ["arch"]],
          ["beta", []],
        ],
        empty: false,
      },
    ],
    ["archived", "status", { pinned: ["arch-pin"], groups: [["Idle", ["arch"]]], empty: false }],
    ["needs_review", "status", { pinned: [], groups: [["Needs Review", ["rev", "gone"]]], empty: false }],
    [
      "completed",
      "workspace",
      {
        pinned: ["pin"],
        groups: [
          ["alpha", ["done"]],
          ["beta", []],
        ],
        empty: false,
      },
    ],
  ])("filter %s, grouping %s", (filter, groupBy, expected) => {
    expect(shape(filter, groupBy)).toEqual(expected);
  });

  it("a filter that keeps nothing leaves empty workspace groups, no status groups, and says so", () => {
    const idle = [session("a"), session("b", { workspaceId: "ws-b" })];
    const byWorkspace = buildSidebarList(idle, workspaces, "running", "workspace");
    expect(byWorkspace.empty).toBe(true);
    expect(byWorkspace.groups.map((g) => [g.name, g.sessions.length])).toEqual([
      ["alpha", 0],
      ["beta", 0],
    ]);
    expect(buildSidebarList(idle, workspaces, "running", "status").groups).toEqual([]);
  });

  it("only listed workspaces fold, as their flag says", () => {
    const groups = buildSidebarList(sessions, workspaces, "all", "workspace").groups;
    expect(groups.map((g) => [g.id, g.foldable, g.collapsed])).toEqual([
      ["ws-gone", false, false],
      ["home", false, false],
      ["ws-a", true, false],
      ["ws-b", true, true],
    ]);
  });

  it("an orphan group takes its first session's kind, and its id when the name is empty", () => {
    const list = [session("x", { workspaceId: "ws-x", workspaceName: " → host", workspaceKind: "cloud" })];
    expect(buildSidebarList(list, [], "all", "workspace").groups).toMatchObject([
      { id: "ws-x", name: "ws-x", kind: "cloud" },
    ]);
  });
});

describe("damaged stored records", () => {
  it("a workspace whose name is not text is named by its id", () => {
    const damaged = [{ id: "ws-x", name: { not: "text" }, kind: "local", path: "/x" }] as unknown as Workspace[];
    expect(
      buildSidebarList([session("a", { workspaceId: "ws-x" })], damaged, "all", "workspace").groups.map((g) => g.name),
    ).toEqual(["ws-x"]);
  });
});

describe("filterSessions", () => {
  it("never lets archived sessions into the other filters", () => {
    for (const filter of ["all", "running", "needs_review", "completed"] as const) {
      expect(filterSessions(sessions, filter).some((s) => s.archived)).toBe(false);
    }
    expect(filterSessions(sessions, "running").map((s) => s.id)).toEqual(["run"]);
  });
});

describe("sessionMarker", () => {
  it.each<[SessionStatus, boolean, boolean, string]>([
    ["running", false, false, "pulsing"],
    ["running", true, true, "pulsing"],
    ["needs_review", false, false, "dot"],
    ["needs_review", true, false, "none"],
    ["needs_review", true, true, "pin"],
    ["completed", false, true, "pin"],
    ["idle", false, false, "none"],
  ])("status %s, selected %s, pinned %s: %s", (status, selected, pinned, marker) => {
    expect(sessionMarker(session("s", { status, pinned }), selected)).toBe(marker);
  });
});

describe("sectionHeading", () => {
  it.each<[SidebarFilter, string]>([
    ["all", "Sessions"],
    ["needs_review", "Sessions · needs review"],
    ["archived", "Sessions · archived"],
  ])("%s", (filter, text) => expect(sectionHeading(filter)).toBe(text));
});
