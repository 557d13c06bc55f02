import { describe, expect, it, vi } from "vitest";
import type { Session } from "../model/types";
import { buildPaletteItems, filterPaletteItems, stepIndex, type PaletteActions } from "./items";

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

function actions(): PaletteActions {
  return {
    onNewSession: vi.fn(),
    onToggleTheme: vi.fn(),
    onToggleSpecMode: vi.fn(),
    onOpenComputers: vi.fn(),
    onToggleSidebar: vi.fn(),
    onTogglePreview: vi.fn(),
    onOpenSettings: vi.fn(),
    onSelectSession: vi.fn(),
  };
}

describe("palette items", () => {
  it("seven actions, then the sessions that are not archived, in list order", () => {
    const items = buildPaletteItems(sessions, "dark", actions());
    expect(items.map((i) => i.id)).toEqual([
      "act-new",
      "act-theme",
      "act-spec",
      "act-computers",
      "act-sidebar",
      "act-preview",
      "act-settings",
      "sess-s1",
      "sess-s2",
      "sess-s4",
    ]);
    expect(items[7]).toMatchObject({ label: "Fix login flow", subtitle: "billing-api · 2h", accent: false });
    expect(items[8].accent).toBe(true);
  });

  it("the theme entry names the other theme", () => {
    expect(buildPaletteItems([], "dark", actions())[1]).toMatchObject({ label: "Switch to Light Theme", icon: "sun" });
    expect(buildPaletteItems([], "light", actions())[1]).toMatchObject({ label: "Switch to Dark Theme", icon: "moon" });
  });

  it("a session row selects its session", () => {
    const a = actions();
    buildPaletteItems(sessions, "dark", a)
      .find((i) => i.id === "sess-s4")!
      .run();
    expect(a.onSelectSession).toHaveBeenCalledWith("s4");
  });
});

describe("palette filter", () => {
  const items = buildPaletteItems(sessions, "dark", actions());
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
