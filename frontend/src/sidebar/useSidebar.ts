// What the sidebar draws of the store and what its controls do. The handlers are made once per
// controller: the sidebar's rows are memoised on them.
import { useMemo } from "react";
import { useActions } from "../commands";
import { findOverlay, shallowEqual, useSessionActions, useSessionStore, type SessionState } from "../session";
import type { SidebarProps } from "./Sidebar";
import type { MenuPoint } from "./SessionList";

const sidebarOf = (s: SessionState) => ({
  width: s.sidebarWidth,
  workspaces: s.workspaces,
  sessions: s.sessions,
  activeSessionId: s.activeSessionId,
  activeView: s.activeView,
  menuSessionId: findOverlay(s.overlays, "sessionMenu")?.sessionId ?? "",
  filterStatus: s.filterStatus,
  groupBy: s.groupBy,
  theme: s.settings.theme,
  runningComputersCount: s.computers.filter((x) => x.status === "running").length,
});

export function useSidebar(): SidebarProps {
  const c = useSessionActions();
  const a = useActions();
  const v = useSessionStore(sidebarOf, shallowEqual);
  const h = useMemo(
    () => ({
      onSelectSession: a.selectSession,
      onNewSession: () => a.runCommand("newSession"),
      onOpenSearch: () => c.openOverlay({ kind: "palette" }),
      onOpenComputers: () => a.runCommand("computers"),
      onOpenSettings: () => a.runCommand("settings"),
      onToggleTheme: () => a.runCommand("theme"),
      onFilterStatusChange: (filter: SessionState["filterStatus"]) => c.set("filterStatus", filter),
      onGroupByChange: (grouping: SessionState["groupBy"]) => c.set("groupBy", grouping),
      onToggleWorkspaceCollapse: (id: string) =>
        c.set("workspaces", (list) => list.map((w) => (w.id === id ? { ...w, collapsed: !w.collapsed } : w))),
      onSessionContextMenu: (at: MenuPoint, sessionId: string) =>
        c.openOverlay({ kind: "sessionMenu", sessionId, x: at.clientX, y: at.clientY }),
    }),
    [a, c],
  );
  return { ...v, ...h };
}
