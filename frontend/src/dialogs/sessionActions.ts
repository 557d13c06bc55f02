// What the session header and the session menu do to a session. Both call the same actions;
// they differ only where the user sees a difference (the pin toast, the link toast's text).
// Plain functions over the controller's handlers, so they are tested without a window.
import type { Session, SshHost, ToastVariant } from "../model/types";
import { errorTextForm } from "../model/errorText";

export interface SessionActionDeps {
  sessions: () => readonly Session[];
  sshHosts: () => readonly SshHost[];
  updateSession: (id: string, updater: (s: Session) => Session) => void;
  deleteSession: (id: string) => void;
  pushToast: (title: string, description?: string, variant?: ToastVariant) => void;
  writeClipboard: (text: string) => void;
  openInVscode: (path: string) => Promise<void>;
}

/** A failed command keeps its own text; an error of the page shows its kind as well. */

export function sessionLink(id: string): string {
  return `frim://session/${id}`;
}

/** The registered host a session runs on, if any. */
export function sessionHost(session: Session, hosts: readonly SshHost[]): SshHost | undefined {
  return session.remoteHostId ? hosts.find((h) => h.id === session.remoteHostId) : undefined;
}

export function sessionActions(d: SessionActionDeps) {
  const find = (id: string) => d.sessions().find((s) => s.id === id);

  return {
    togglePin(id: string, announce: boolean) {
      const session = find(id);
      if (!session) return;
      d.updateSession(id, (s) => ({ ...s, pinned: !s.pinned }));
      if (announce) d.pushToast(session.pinned ? "Unpinned session" : "Pinned session", undefined, "info");
    },

    toggleArchive(id: string) {
      const session = find(id);
      if (!session) return;
      d.updateSession(id, (s) => ({ ...s, archived: !s.archived }));
      d.pushToast(session.archived ? "Session restored" : "Session archived", undefined, "info");
    },

    /** The header shows the link itself in the toast, the menu the session's title. */
    copyLink(id: string, describeBy: "link" | "title") {
      const session = find(id);
      if (!session) return;
      const link = sessionLink(id);
      d.writeClipboard(link);
      d.pushToast("Copied session link", describeBy === "link" ? link : session.title, "success");
    },

    /**
     * Opens the workspace in the local editor. A workspace on an SSH host has no local path:
     * opening the remote path here would open some unrelated local folder, or nothing.
     */
    async openInEditor(id: string, path: string) {
      const session = find(id);
      const host = session ? sessionHost(session, d.sshHosts()) : undefined;
      if (host) {
        d.pushToast("Could not launch VS Code", `The workspace is on ${host.name}; open it from that host.`, "error");
        return;
      }
      try {
        await d.openInVscode(path);
        d.pushToast("Launched VS Code", path, "success");
      } catch (error) {
        d.pushToast("Could not launch VS Code", errorTextForm(error), "error");
      }
    },

    rename(id: string, title: string) {
      if (!find(id)) return;
      d.updateSession(id, (s) => ({ ...s, title }));
      d.pushToast("Session renamed", title, "success");
    },

    /** Deleting stops the session's running turn first (the controller does that). */
    remove(id: string) {
      if (!find(id)) return;
      d.deleteSession(id);
      d.pushToast("Session deleted", undefined, "warning");
    },
  };
}

export type SessionItemActions = ReturnType<typeof sessionActions>;
