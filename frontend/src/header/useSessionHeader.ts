// What the session header draws of the store (the open session's header fields, its host, the
// workbench's state) and what its buttons do.
import { actionsOf, sessionHost } from "../commands";
import {
  activeSessionOf,
  deriveValues,
  shallowEqual,
  useSessionActions,
  useSessionStore,
  type SessionState,
} from "../session";
import { headerSessionOf } from "./metrics";
import type { SessionHeaderProps } from "./SessionHeader";

const headerOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  if (!session) return null;
  const host = sessionHost(session, s.sshHosts);
  return {
    session: headerSessionOf(session),
    remoteLabel: host ? `SSH · ${host.name}` : undefined,
    previewOpen: s.previewOpen,
  };
};
const sameHeader = (x: ReturnType<typeof headerOf>, y: ReturnType<typeof headerOf>) =>
  x === y ||
  (x !== null &&
    y !== null &&
    shallowEqual(x.session, y.session) &&
    x.remoteLabel === y.remoteLabel &&
    x.previewOpen === y.previewOpen);

/** Null while no session is open. */
export function useSessionHeader(): SessionHeaderProps | null {
  const c = useSessionActions();
  const actions = actionsOf(c).item;
  const v = useSessionStore(headerOf, sameHeader);
  if (!v) return null;
  const id = v.session.id;
  return {
    session: v.session,
    remoteLabel: v.remoteLabel,
    previewOpen: v.previewOpen,
    onTogglePreview: () => c.set("previewOpen", (open) => !open),
    onRenameSession: () => c.openOverlay({ kind: "rename", sessionId: id }),
    onTogglePin: () => actions.togglePin(id, true),
    onArchiveSession: () => actions.toggleArchive(id),
    onDeleteSession: () => c.openOverlay({ kind: "delete", sessionId: id }),
    onCopyLink: () => actions.copyLink(id, "link"),
    onOpenVsCode: () => void actions.openInEditor(id, deriveValues(c.getState()).workspacePath),
  };
}
