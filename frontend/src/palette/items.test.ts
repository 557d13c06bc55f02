import { describe, expect, it } from "vitest";
import type { Session } from "../model/types";
import type { AppCommand } from "../commands";
import type { SessionState } from "../session";
import { filterPaletteItems, paletteActionItems, sessionItems, stepIndex, type PaletteItem } from "./items";

const base = { branch: "main", modelId: "m", reasoning: "medium", autonomy: "medium", specMode: false } as const;
function session(id: string, title: string, workspaceName: string, fields: Partial<Session> = {}): Session {
  return {
    ...base,
    id,
    title,
    workspaceId: "ws",
    workspaceName,
    workspaceKind: "local",
    status: "idle",
    updatedLabel: "2h",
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

const sessions = [
  session("s1", "Fix login flow", "billing-api"),
  session("s2", "Refactor cache", "billing-api", { status: "running" }),
  session("s3", "Old spike", "billing-api", { archived: true }),
  session("s4", "Docs pass", "site"),
];

const stateWith = (theme: "dark" | "light") => ({ settings: { theme } }) as SessionState;
function build(theme: "dark" | "light" = "dark") {
  const ran: string[] = [];
  const selected: string[] = [];
  const items: PaletteItem[] = [
    ...paletteActionItems(stateWith(theme), (command: AppCommand) => ran.push(command.id)),
    ...sessionItems(sessions, (id) => selected.push(id)),
  ];
  return { items, ran, selected };
}

describe("palette items", () => {
  it("seven actions with the registry's titles and keys, then the sessions that are not archived", () => {
    const { items } = build();
    expect(items.map((i) => [i.id, i.label, i.shortcut ?? ""])).toEqual([
      ["act-new", "New Frim Session", "Ctrl+N"],
      ["act-theme", "Switch to Light Theme", ""],
      ["act-spec", "Toggle Spec Mode", "Shift+Tab"],
      ["act-computers", "Open Frim Computers", ""],
      ["act-sidebar", "Toggle Left Sidebar", "Ctrl+B"],
      ["act-preview", "Toggle Output Preview Pane", "Ctrl+\\"],
      ["act-settings", "Open Settings", "Ctrl+,"],
      ["sess-s1", "Fix login flow", ""],
      ["sess-s2", "Refactor cache", ""],
      ["sess-s4", "Docs pass", ""],
    ]);
    expect(items.map((i) => i.subtitle)).toEqual([
      "Start a fresh session in a workspace or worktree",
      "Toggle between Core UI Obsidian and Alabaster themes",
      "Plan architecture before Frim Agent modifies files",
      "Manage Local Machine, Server Nodes, and BYO rigs",
      undefined,
      undefined,
      undefined,
      "billing-api · 2h",
      "billing-api · 2h",
      "site · 2h",
    ]);
    expect(items.slice(7).map((i) => i.accent)).toEqual([false, true, false]);
  });

  it("the theme entry names the other theme", () => {
    expect(build("dark").items[1]).toMatchObject({ label: "Switch to Light Theme", icon: "sun" });
    expect(build("light").items[1]).toMatchObject({ label: "Switch to Dark Theme", icon: "moon" });
  });

  it("an action runs its registry command; a session row selects its session", () => {
    const b = build();
    b.items.find((i) => i.id === "act-preview")!.run();
    b.items.find((i) => i.id === "sess-s4")!.run();
    expect(b.ran).toEqual(["workbench"]);
    expect(b.selected).toEqual(["s4"]);
  });
});

describe("palette filter", () => {
  const { items } = build();
  it.each<[string, string[]]>([
    ["", items.map((i) => i.id)],
    ["   ", items.map((i) => i.id)],
    ["WORKTREE", ["act-new"]],
    ["billing-api", ["sess-s1", "sess-s2"]],
    ["spike", []],
    // a leading space is part of the query: "Toggle Spec" has " spec", "Spec Mode" in a subtitle does not start one
    [" spec", ["act-spec"]],
    ["toggle", ["act-theme", "act-spec", "act-sidebar", "act-preview"]],
  ])("%j", (query, ids) => {
    expect(filterPaletteItems(items, query).map((i) => i.id)).toEqual(ids);
  });
});

describe("stepIndex", () => {
  it.each<[number, 1 | -1, number, number]>([
    [0, 1, 2, 1],
    [1, 1, 2, 0],
    [0, -1, 2, 1],
    [0, -1, 1, 0],
    [0, 1, 0, 0],
    [0, -1, 0, 0],
    [5, 1, 10, 6],
  ])("from %i by %i over %i items: %i", (from, delta, length, to) => {
    expect(stepIndex(from, delta, length)).toBe(to);
  });
});
