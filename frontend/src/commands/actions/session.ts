// What a user's action changes in the sessions: making one, its model, reasoning, autonomy and
// host, its turns, and what the session header and the session menu do to it. The header and
// the menu call the same item actions; they differ only where the user sees a difference (the
// pin toast, the link toast's text). The item actions are plain functions over the handlers
// they are given, so they are tested without a window.
import { writeClipboard } from "../../native/clipboard";
import { autonomyLevels, nextInCycle, reasoningLevels } from "../../model/defaults";
import { errorTextForm } from "../../model/errorText";
import { seedModels } from "../../model/seeds";
import type { AutonomyLevel, ReasoningLevel, Session, SshHost, ToastVariant, Workspace } from "../../model/types";
import { openInVscode } from "../../native/commands";
import { activeSessionOf, buildSession, computePickerModels, homeWorkspace, type SessionActions } from "../../session";
import type { AppCommand } from "../types";

export interface SessionActionDeps {
  sessions: () => readonly Session[];
  sshHosts: () => readonly SshHost[];
  updateSession: (id: string, updater: (s: Session) => Session) => void;
  deleteSession: (id: string) => void;
  pushToast: (title: string, description?: string, variant?: ToastVariant) => void;
  writeClipboard: (text: string) => void;
  openInVscode: (path: string) => Promise<void>;
}

/** The toast's title when the composer's key changes Spec Mode; its description says ON or OFF. */
export const specModeToast = "Spec Mode";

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

/** Workspace ids are "ws-" and the time in base 36. */
function newWorkspace(name: string, path: string, now: number): Workspace {
  return { id: `ws-${now.toString(36)}`, name, kind: "local", path };
}

/** The part of a workspace name before an SSH host was added to it. */
function localWorkspaceName(name: string): string {
  const at = name.indexOf(" → ");
  return at < 0 ? name : name.slice(0, at);
}

export function sessionHandlers(c: SessionActions) {
  const state = c.getState;
  const active = () => activeSessionOf(state());
  const modelName = (id: string) =>
    computePickerModels(state().settings).find((m) => m.id === id)?.name ??
    seedModels.find((m) => m.id === id)?.name ??
    id;

  return {
    /** The header's and the menu's actions on one session. */
    item: sessionActions({
      sessions: () => state().sessions,
      sshHosts: () => state().sshHosts,
      updateSession: c.updateSession,
      deleteSession: c.deleteSession,
      pushToast: c.pushToast,
      writeClipboard,
      openInVscode,
    }),

    selectSession(id: string) {
      c.set("activeSessionId", id);
      c.set("activeView", "session");
    },

    createSession(prompt: string, workspaceId: string, worktree: boolean, hostId: string | undefined) {
      const { workspaces, systemInfo, sshHosts, settings } = state();
      const workspace =
        (workspaceId && workspaces.find((w) => w.id === workspaceId)) || homeWorkspace(systemInfo.homeDir);
      const host = hostId ? sshHosts.find((h) => h.id === hostId) : undefined;
      const session = buildSession({ prompt, workspace, host, worktree, settings, now: Date.now() });
      c.set("sessions", (list) => [session, ...list]);
      c.set("activeSessionId", session.id);
      c.set("activeView", "session");
      // the conversation comes up in the next frame; the turn starts after it
      c.runTurnAfterNextFrame(session.id, prompt, settings.defaultSpecMode, session);
    },

    /** Adds a local workspace folder; its id, for the view that asked to pick it. */
    addWorkspace(name: string, path: string): string {
      const added = newWorkspace(name, path, Date.now());
      c.set("workspaces", (list) => [...list, added]);
      c.pushToast("Workspace added", path, "success");
      return added.id;
    },

    removeWorkspace(id: string) {
      c.set("workspaces", (list) => list.filter((w) => w.id !== id));
    },

    selectRemoteHost(hostId: string | undefined) {
      const host = hostId ? state().sshHosts.find((h) => h.id === hostId) : undefined;
      c.updateActiveSession((s) => {
        const next: Session = {
          ...s,
          workspaceName: localWorkspaceName(s.workspaceName) + (host ? ` → ${host.name}` : ""),
        };
        delete next.remoteHostId;
        delete next.remoteWorkspacePath;
        if (host) {
          next.remoteHostId = host.id;
          next.remoteWorkspacePath = host.remotePath || "/";
        }
        return next;
      });
      if (host) c.pushToast(`Agent will run on ${host.name}`, `${host.user}@${host.host}`);
      else c.pushToast("Agent will run locally");
    },

    selectModel(id: string) {
      c.updateActiveSession((s) => ({ ...s, modelId: id }));
      c.pushToast("Model switched", modelName(id));
    },

    selectReasoning(level: ReasoningLevel) {
      c.updateActiveSession((s) => ({ ...s, reasoning: level }));
    },

    cycleReasoning() {
      const session = active();
      if (!session) return;
      const level = nextInCycle(reasoningLevels, session.reasoning);
      c.updateActiveSession((s) => ({ ...s, reasoning: level }));
      c.pushToast("Reasoning level", level.toUpperCase());
    },

    selectAutonomy(level: AutonomyLevel) {
      c.updateActiveSession((s) => ({ ...s, autonomy: level }));
      c.pushToast("Autonomy level", level.toUpperCase());
    },

    /**
     * Mod+L: the next autonomy level of what the window shows: the open session's, or in the
     * new-session view the default its pill shows (the session still named active behind it is
     * not shown and stays as it is). The computers view shows no level and changes none.
     */
    cycleAutonomy() {
      const { sessions, activeSessionId, activeView, settings } = state();
      let level: AutonomyLevel;
      if (activeView === "new_session") {
        level = nextInCycle(autonomyLevels, settings.defaultAutonomy);
        c.updateSettings({ defaultAutonomy: level });
      } else {
        const session = activeView === "session" ? sessions.find((x) => x.id === activeSessionId) : undefined;
        if (!session) return;
        level = nextInCycle(autonomyLevels, session.autonomy);
        c.updateActiveSession((x) => ({ ...x, autonomy: level }));
      }
      c.pushToast("Autonomy updated", `Switched to ${level.toUpperCase()}`, "info");
    },

    /** `announce` for Shift+Tab in the composer, whose change shows nowhere near the key. */
    toggleSpecMode(announce = false) {
      const session = active();
      if (!session) return;
      c.updateActiveSession((s) => ({ ...s, specMode: !s.specMode }));
      if (announce) c.pushToast(specModeToast, session.specMode ? "OFF" : "ON");
    },

    toggleStep(messageId: string, stepId: string) {
      c.updateActiveSession((s) => ({
        ...s,
        messages: s.messages.map((m) =>
          m.id !== messageId
            ? m
            : { ...m, steps: (m.steps ?? []).map((st) => (st.id === stepId ? { ...st, expanded: !st.expanded } : st)) },
        ),
      }));
    },

    retryPrompt(prompt: string) {
      const session = active();
      if (state().isStreaming || !session) return;
      void c.runTurn(session.id, prompt, session.specMode);
    },
  };
}

export const sessionCommands: readonly AppCommand[] = [
  { id: "autonomy", title: "Cycle Autonomy Level", keys: [{ mod: true, key: "l" }], run: (ctx) => ctx.cycleAutonomy() },
  {
    id: "specMode",
    title: "Toggle Spec Mode",
    subtitle: "Plan architecture before Frim Agent modifies files",
    hint: "Shift+Tab",
    run: (ctx) => ctx.session.updateActiveSession((s) => ({ ...s, specMode: !s.specMode })),
  },
];
