// The session dialogs as the window opens them: each reads its slice and its handlers from
// useSessionDialogs.ts.
import type { OverlayOf } from "../session";
import { AddMcpServerDialog } from "./AddMcpServerDialog";
import { DeleteSessionDialog } from "./DeleteSessionDialog";
import { RenameSessionDialog } from "./RenameSessionDialog";
import { SessionContextMenu } from "./SessionContextMenu";
import { ShortcutsDialog } from "./ShortcutsDialog";
import { SshSignInDialog } from "./SshSignInDialog";
import {
  useAddMcpDialog,
  useDeleteDialog,
  useRenameDialog,
  useSessionMenu,
  useShortcutsDialog,
  useSshSignIn,
} from "./useSessionDialogs";

export function SessionMenuPane({ overlay }: { overlay: OverlayOf<"sessionMenu"> }) {
  const props = useSessionMenu(overlay);
  return props ? <SessionContextMenu {...props} /> : null;
}

export function RenamePane({ sessionId }: { sessionId: string }) {
  return <RenameSessionDialog {...useRenameDialog(sessionId)} />;
}

export function DeletePane({ sessionId }: { sessionId: string }) {
  return <DeleteSessionDialog {...useDeleteDialog(sessionId)} />;
}

/** Drawn while closed as well: the dialog keeps its fields between openings. */
export function AddMcpPane({ open }: { open: boolean }) {
  return <AddMcpServerDialog {...useAddMcpDialog(open)} />;
}

export function ShortcutsPane() {
  return <ShortcutsDialog {...useShortcutsDialog()} />;
}

export function SshSignInPane({ overlay }: { overlay: OverlayOf<"sshSignIn"> }) {
  return <SshSignInDialog {...useSshSignIn(overlay)} />;
}
