// What the workbench pane draws of the store (the open session, its workspace and host, the
// mode) and what its callbacks change there.
import { useMemo } from "react";
import {
  activeSessionOf,
  sessionWorkspacePath,
  shallowEqual,
  useSessionActions,
  useSessionStore,
  type SessionState,
} from "../session";
import { addDesignComment, addDiffComment, openExternalFile, updateFileContent } from "./tabs";
import type { WorkbenchPaneProps } from "./WorkbenchPane";

const paneOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  const host = session?.remoteHostId ? (s.sshHosts.find((h) => h.id === session.remoteHostId) ?? null) : null;
  return {
    session,
    workspacePath: sessionWorkspacePath(session, s.workspaces, s.systemInfo),
    hostId: host?.id ?? null,
    remoteLabel: host ? `${host.user}@${host.host}` : "",
    hostAddress: host ? `${host.user}@${host.host}:${host.port || 22}` : "",
    shellName: s.systemInfo.shellName || "Shell",
    mode: s.workbenchMode,
  };
};

/** Null while no session is open. */
export function useWorkbench(): WorkbenchPaneProps | null {
  const c = useSessionActions();
  const p = useSessionStore(paneOf, shallowEqual);
  const sessionId = p.session?.id;
  const client = useMemo(() => (sessionId ? c.workspaceClient(sessionId) : null), [c, sessionId]);
  if (!p.session || !client) return null;
  const id = p.session.id;
  // The pane's remote state belongs to one session on one machine in one folder.
  const contextKey = [id, p.hostId ?? "local", p.hostAddress, p.workspacePath].join("\n");
  return {
    session: p.session,
    workspacePath: p.workspacePath,
    contextKey,
    shellName: p.shellName,
    remoteMode: p.hostId !== null,
    remoteLabel: p.remoteLabel,
    client,
    mode: p.mode,
    onModeChange: (mode) => c.set("workbenchMode", mode),
    onSelectFile: (fileId) => c.updateSession(id, (s) => ({ ...s, activeFileId: fileId })),
    onOpenExternalFile: (name, path, content) =>
      c.updateSession(id, (s) => openExternalFile(s, name, path, content, Date.now())),
    onUpdateFileContent: (fileId, text) => c.updateSession(id, (s) => updateFileContent(s, fileId, text)),
    onAddDiffComment: (fileId, lineNumber, text, prompt) => {
      c.updateSession(id, (s) => addDiffComment(s, fileId, lineNumber, text, Date.now()));
      void c.runTurn(id, prompt, false);
    },
    onAddDesignComment: (elementId, label, x, y, text) => {
      c.updateSession(id, (s) => addDesignComment(s, elementId, label, x, y, text, Date.now()));
      void c.runTurn(id, `Design Mode [${label}]: ${text}`, false);
    },
    onNotify: (title, description, variant) => c.pushToast(title, description, variant ?? "info"),
  };
}
