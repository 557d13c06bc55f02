// The session screens in the window: sidebar, session header, palette, session menu and the
// session dialogs, each reading the slice of the state it draws. What their actions change is
// in commands/actions/session.ts, read against the state at the moment of the call.
import { useCallback, useMemo, type MouseEvent } from "react";
import { actionsOf, sessionHost, type AppCommand, type SessionItemActions, type WindowActions } from "../commands";
import { AddMcpServerDialog } from "../dialogs/AddMcpServerDialog";
import { DeleteSessionDialog } from "../dialogs/DeleteSessionDialog";
import { RenameSessionDialog } from "../dialogs/RenameSessionDialog";
import { SessionContextMenu } from "../dialogs/SessionContextMenu";
import { ShortcutsDialog } from "../dialogs/ShortcutsDialog";
import { headerSessionOf } from "../header/metrics";
import { SessionHeader } from "../header/SessionHeader";
import type { Session } from "../model/types";
import { CommandPalette } from "../palette/CommandPalette";
import { paletteActionItems } from "../palette/items";
import { activeSessionOf, deriveValues, shallowEqual, useSessionActions, useSessionStore, type OverlayOf, type SessionActions, type SessionState } from "../session";
import { Sidebar } from "../sidebar/Sidebar";

/** The header's and the menu's session actions, one set per controller. */
function itemActionsOf(c: SessionActions): SessionItemActions {
  return actionsOf(c).item;
}

function useItemActions() {
  const c = useSessionActions();
  return { c, actions: itemActionsOf(c) };
}

const selectSession = (c: SessionActions, id: string) => {
  c.set("activeSessionId", id);
  c.set("activeView", "session");
};

const sidebarOf = (s: SessionState) => ({
  width: s.sidebarWidth,
  workspaces: s.workspaces,
  sessions: s.sessions,
  activeSessionId: s.activeSessionId,
  activeView: s.activeView,
  filterStatus: s.filterStatus,
  groupBy: s.groupBy,
  theme: s.settings.theme,
  running: s.computers.filter((x) => x.status === "running").length,
});

export function SidebarPane({ a }: { a: WindowActions }) {
  const c = useSessionActions();
  const v = useSessionStore(sidebarOf, shallowEqual);
  // Stable handlers: the sidebar's rows are memoised on them.
  const h = useMemo(
    () => ({
      select: (id: string) => selectSession(c, id),
      menu: (event: MouseEvent, sessionId: string) => c.openOverlay({ kind: "sessionMenu", sessionId, x: event.clientX, y: event.clientY }),
      run: (id: string) => () => a.runCommand(id),
    }),
    [a, c],
  );
  return (
    <Sidebar
      width={v.width}
      workspaces={v.workspaces}
      sessions={v.sessions}
      activeSessionId={v.activeSessionId}
      activeView={v.activeView}
      filterStatus={v.filterStatus}
      groupBy={v.groupBy}
      theme={v.theme}
      runningComputersCount={v.running}
      onSelectSession={h.select}
      onNewSession={h.run("newSession")}
      onOpenSearch={() => c.openOverlay({ kind: "palette" })}
      onOpenComputers={h.run("computers")}
      onOpenSettings={h.run("settings")}
      onToggleTheme={h.run("theme")}
      onFilterStatusChange={(filter) => c.set("filterStatus", filter)}
      onGroupByChange={(grouping) => c.set("groupBy", grouping)}
      onToggleWorkspaceCollapse={(id) => c.set("workspaces", (list) => list.map((w) => (w.id === id ? { ...w, collapsed: !w.collapsed } : w)))}
      onSessionContextMenu={h.menu}
    />
  );
}

const headerOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  if (!session) return null;
  const host = sessionHost(session, s.sshHosts);
  return { session: headerSessionOf(session), remoteLabel: host ? `SSH · ${host.name}` : undefined, previewOpen: s.previewOpen };
};
const sameHeader = (x: ReturnType<typeof headerOf>, y: ReturnType<typeof headerOf>) =>
  x === y || (x !== null && y !== null && shallowEqual(x.session, y.session) && x.remoteLabel === y.remoteLabel && x.previewOpen === y.previewOpen);

export function SessionHeaderPane() {
  const { c, actions } = useItemActions();
  const v = useSessionStore(headerOf, sameHeader);
  if (!v) return null;
  const id = v.session.id;
  return (
    <SessionHeader
      session={v.session}
      remoteLabel={v.remoteLabel}
      previewOpen={v.previewOpen}
      onTogglePreview={() => c.set("previewOpen", (open) => !open)}
      onRenameSession={() => c.openOverlay({ kind: "rename", sessionId: id })}
      onTogglePin={() => actions.togglePin(id, true)}
      onArchiveSession={() => actions.toggleArchive(id)}
      onDeleteSession={() => c.openOverlay({ kind: "delete", sessionId: id })}
      onCopyLink={() => actions.copyLink(id, "link")}
      onOpenVsCode={() => void actions.openInEditor(id, deriveValues(c.getState()).workspacePath)}
    />
  );
}

const paletteOf = (s: SessionState) => ({ sessions: s.sessions, settings: s.settings });

export function PalettePane({ a }: { a: WindowActions }) {
  const c = useSessionActions();
  const v = useSessionStore(paletteOf, shallowEqual);
  // The registry's titles follow the theme; the actions run against the state of the moment.
  const items = useMemo(() => paletteActionItems({ settings: v.settings }, (command: AppCommand) => a.runCommand(command.id)), [a, v.settings]);
  const onSelect = useCallback((id: string) => selectSession(c, id), [c]);
  return (
    <CommandPalette
      open
      actions={items}
      sessions={v.sessions}
      onSelectSession={onSelect}
      onClose={() => c.closeOverlay("palette")}
    />
  );
}

export function SessionMenuPane({ overlay }: { overlay: OverlayOf<"sessionMenu"> }) {
  const { c, actions } = useItemActions();
  const session = useSessionStore((s) => s.sessions.find((x) => x.id === overlay.sessionId));
  if (!session) return null;
  const id = session.id;
  /** The menu opens the session's own workspace, else the open session's path. */
  const editorPath = () => {
    const s = c.getState();
    return s.workspaces.find((w) => w.id === session.workspaceId)?.path ?? deriveValues(s).workspacePath;
  };
  return (
    <SessionContextMenu
      x={overlay.x}
      y={overlay.y}
      session={session}
      onClose={() => c.closeOverlay("sessionMenu")}
      onRename={() => c.openOverlay({ kind: "rename", sessionId: id })}
      onTogglePin={() => actions.togglePin(id, false)}
      onOpenVsCode={() => void actions.openInEditor(id, editorPath())}
      onCopyLink={() => actions.copyLink(id, "title")}
      onArchive={() => actions.toggleArchive(id)}
      onDelete={() => c.openOverlay({ kind: "delete", sessionId: id })}
    />
  );
}

const sessionById = (id: string) => (s: SessionState): Session | null => s.sessions.find((x) => x.id === id) ?? null;

export function RenamePane({ sessionId }: { sessionId: string }) {
  const { c, actions } = useItemActions();
  const session = useSessionStore(sessionById(sessionId));
  return <RenameSessionDialog session={session} onClose={() => c.closeOverlay("rename")} onConfirm={actions.rename} />;
}

export function DeletePane({ sessionId }: { sessionId: string }) {
  const { c, actions } = useItemActions();
  const session = useSessionStore(sessionById(sessionId));
  return <DeleteSessionDialog session={session} onClose={() => c.closeOverlay("delete")} onConfirm={actions.remove} />;
}

/** Drawn while closed as well: the dialog keeps its fields between openings. */
export function AddMcpPane({ open }: { open: boolean }) {
  const c = useSessionActions();
  return <AddMcpServerDialog open={open} onClose={() => c.closeOverlay("addMcp")} onAdd={actionsOf(c).addMcpServer} />;
}

export function ShortcutsPane() {
  const c = useSessionActions();
  return <ShortcutsDialog open onClose={() => c.closeOverlay("shortcuts")} />;
}
