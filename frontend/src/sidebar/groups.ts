// What the sidebar lists: the rows a filter keeps, the pinned group and the groups of the
// chosen grouping, and each row's marker. Pure, so every combination is tested without a DOM.
import type { Session, SessionStatus, SidebarFilter, SidebarGrouping, Workspace, WorkspaceKind } from "../model/types";

export interface SidebarGroup {
  id: string;
  name: string;
  kind: WorkspaceKind;
  /** Only workspace groups of listed workspaces fold; the others are always open. */
  foldable: boolean;
  collapsed: boolean;
  sessions: Session[];
}

export interface SidebarList {
  pinned: Session[];
  groups: SidebarGroup[];
  /** The filter leaves no session at all (pinned ones included). */
  empty: boolean;
}

/** The sessions a filter keeps: archived ones only under "archived", and never elsewhere. */
export function filterSessions(sessions: readonly Session[], filter: SidebarFilter): Session[] {
  if (filter === "archived") return sessions.filter((s) => s.archived === true);
  const live = sessions.filter((s) => s.archived !== true);
  return filter === "all" ? live : live.filter((s) => s.status === filter);
}

/** The workspace part of a session's workspace name, before an SSH host was added to it. */
function baseWorkspaceName(name: string | undefined): string {
  if (typeof name !== "string") return "";
  const at = name.indexOf(" → ");
  return at < 0 ? name : name.slice(0, at);
}

function workspaceGroups(rows: readonly Session[], workspaces: readonly Workspace[]): SidebarGroup[] {
  const listed = new Set(workspaces.map((w) => w.id));
  // Sessions whose workspace left the list still need a home in the sidebar; the newest such
  // workspace (its first appearance in the list) stands closest to the listed ones.
  const orphans = new Map<string, Session[]>();
  for (const session of rows) {
    if (listed.has(session.workspaceId)) continue;
    const id = session.workspaceId || "home";
    const group = orphans.get(id);
    if (group) group.push(session);
    else orphans.set(id, [session]);
  }
  const orphanGroups: SidebarGroup[] = [...orphans].reverse().map(([id, sessions]) => {
    const first = sessions[0];
    return {
      id,
      name: id === "home" ? "Home" : baseWorkspaceName(first.workspaceName) || id,
      kind: first.workspaceKind,
      foldable: false,
      collapsed: false,
      sessions,
    };
  });
  const listedGroups: SidebarGroup[] = workspaces.map((w) => ({
    id: w.id,
    // a damaged stored workspace still gets a group the user can recognise and fold
    name: typeof w.name === "string" ? w.name : String(w.id),
    kind: w.kind,
    foldable: true,
    collapsed: w.collapsed === true,
    sessions: rows.filter((s) => s.workspaceId === w.id),
  }));
  return [...orphanGroups, ...listedGroups];
}

const statusGroups: readonly [SessionStatus, string][] = [
  ["running", "Active / Running"],
  ["needs_review", "Needs Review"],
  ["completed", "Completed"],
  ["idle", "Idle"],
];

/** The pinned group and the groups below it, each keeping the order of the session list. */
export function buildSidebarList(
  sessions: readonly Session[],
  workspaces: readonly Workspace[],
  filter: SidebarFilter,
  groupBy: SidebarGrouping,
): SidebarList {
  const considered = filterSessions(sessions, filter);
  const pinned = considered.filter((s) => s.pinned === true);
  const rows = considered.filter((s) => s.pinned !== true);
  let groups: SidebarGroup[];
  if (groupBy === "workspace") groups = workspaceGroups(rows, workspaces);
  else if (groupBy === "status")
    groups = statusGroups
      .map(([status, name]) => ({
        id: `status-${status}`,
        name,
        kind: "local" as const,
        foldable: false,
        collapsed: false,
        sessions: rows.filter((s) => s.status === status),
      }))
      .filter((g) => g.sessions.length > 0);
  else
    groups = [
      { id: "recent", name: "Recent Sessions", kind: "cloud", foldable: false, collapsed: false, sessions: rows },
    ];
  return { pinned, groups, empty: considered.length === 0 };
}

/** Text of a stored field that should be text; a damaged file must not break the list. */
export function textOf(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

export type SessionMarker = "pulsing" | "dot" | "pin" | "none";

/** A dot says "look here": it goes away on the row the user already has open. */
export function sessionMarker(session: Session, selected: boolean): SessionMarker {
  if (session.status === "running") return "pulsing";
  if (session.status === "needs_review" && !selected) return "dot";
  return session.pinned === true ? "pin" : "none";
}

/** The list's caption: "Sessions", and the filter when it narrows the list. */
export function sectionHeading(filter: SidebarFilter): string {
  return filter === "all" ? "Sessions" : `Sessions · ${filter.replace("_", " ")}`;
}
