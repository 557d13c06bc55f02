// What the session dialogs draw of the store and what their buttons do: the session menu,
// rename, delete, add-MCP-server, the shortcuts table and the SSH sign-in. Each closes its own
// overlay; the actions run against the state at the moment of the call.
import { actionsOf } from "../commands";
import type { Session } from "../model/types";
import { deriveValues, useSessionActions, useSessionStore, type OverlayOf, type SessionState } from "../session";
import type { AddMcpServerDialogProps } from "./AddMcpServerDialog";
import type { DeleteSessionDialogProps } from "./DeleteSessionDialog";
import type { RenameSessionDialogProps } from "./RenameSessionDialog";
import type { SessionContextMenuProps } from "./SessionContextMenu";
import type { ShortcutsDialogProps } from "./ShortcutsDialog";
import type { SshSignInDialogProps } from "./SshSignInDialog";

const sessionById =
  (id: string) =>
  (s: SessionState): Session | null =>
    s.sessions.find((x) => x.id === id) ?? null;

/** Null once the menu's session is gone. */
export function useSessionMenu(overlay: OverlayOf<"sessionMenu">): SessionContextMenuProps | null {
  const c = useSessionActions();
  const actions = actionsOf(c).item;
  const session = useSessionStore((s) => s.sessions.find((x) => x.id === overlay.sessionId));
  if (!session) return null;
  const id = session.id;
  /** The menu opens the session's own workspace, else the open session's path. */
  const editorPath = () => {
    const s = c.getState();
    return s.workspaces.find((w) => w.id === session.workspaceId)?.path ?? deriveValues(s).workspacePath;
  };
  return {
    x: overlay.x,
    y: overlay.y,
    session,
    onClose: () => c.closeOverlay("sessionMenu"),
    onRename: () => c.openOverlay({ kind: "rename", sessionId: id }),
    onTogglePin: () => actions.togglePin(id, false),
    onOpenVsCode: () => void actions.openInEditor(id, editorPath()),
    onCopyLink: () => actions.copyLink(id, "title"),
    onArchive: () => actions.toggleArchive(id),
    onDelete: () => c.openOverlay({ kind: "delete", sessionId: id }),
  };
}

export function useRenameDialog(sessionId: string): RenameSessionDialogProps {
  const c = useSessionActions();
  const session = useSessionStore(sessionById(sessionId));
  return { session, onClose: () => c.closeOverlay("rename"), onConfirm: actionsOf(c).item.rename };
}

export function useDeleteDialog(sessionId: string): DeleteSessionDialogProps {
  const c = useSessionActions();
  const session = useSessionStore(sessionById(sessionId));
  return { session, onClose: () => c.closeOverlay("delete"), onConfirm: actionsOf(c).item.remove };
}

export function useAddMcpDialog(open: boolean): AddMcpServerDialogProps {
  const c = useSessionActions();
  return { open, onClose: () => c.closeOverlay("addMcp"), onAdd: actionsOf(c).addMcpServer };
}

export function useShortcutsDialog(): ShortcutsDialogProps {
  const c = useSessionActions();
  return { open: true, onClose: () => c.closeOverlay("shortcuts") };
}

export function useSshSignIn(overlay: OverlayOf<"sshSignIn">): SshSignInDialogProps {
  const c = useSessionActions();
  return { host: overlay.request.host, onSubmit: c.submitSshCredentials, onClose: c.cancelSshSignIn };
}
