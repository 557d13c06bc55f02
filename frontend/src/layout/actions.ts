// What a user's action changes, bound to the session controller. Each reads the state at the
// moment of the call (`getState`), so the views that call them need not render on every change.
import { autonomyLevels, nextInCycle, reasoningLevels } from "../model/defaults";
import { seedModels } from "../model/seeds";
import type { AutonomyLevel, ReasoningLevel, Session, SettingsTabId, WorkbenchMode, Workspace } from "../model/types";
import { windowOpenNew, windowToggleFullscreen } from "../native/commands";
import { buildSession, homeWorkspace } from "../session/sessionFactory";
import { activeSessionOf, computePickerModels, escapeTarget, type SessionActions } from "../session";
import { buildPrompt } from "../commands/prompt";
import { commandById, handleSlashCommand, type CommandContext } from "../commands/registry";
import { mcpOf } from "./mcp";

const ignore = () => {};

/** Workspace ids are "ws-" and the time in base 36. */
function newWorkspace(name: string, path: string, now: number): Workspace {
  return { id: `ws-${now.toString(36)}`, name, kind: "local", path };
}

/** The part of a workspace name before an SSH host was added to it. */
function localWorkspaceName(name: string): string {
  const at = name.indexOf(" → ");
  return at < 0 ? name : name.slice(0, at);
}

export type WindowActions = ReturnType<typeof windowActions>;

export function windowActions(c: SessionActions) {
  const state = c.getState;
  const active = () => activeSessionOf(state());

  const toggleMcpServer = (id: string) => mcpOf(c).toggle(id);

  const openSettings = (tab?: SettingsTabId) => {
    if (tab) c.set("settingsTab", tab);
    c.openOverlay({ kind: "settings" });
  };

  const showWorkbench = (mode: WorkbenchMode) => {
    c.set("previewOpen", true);
    c.set("workbenchMode", mode);
  };

  const stopWithToast = (description: string) => {
    c.stopAgent();
    c.pushToast("Agent stopped", description, "warning");
  };

  const modelName = (id: string) =>
    computePickerModels(state().settings).find((m) => m.id === id)?.name ?? seedModels.find((m) => m.id === id)?.name ?? id;

  /** Mod+L: the next autonomy level of the session `activeSessionId` names (no fallback). */
  const cycleAutonomy = () => {
    const { sessions, activeSessionId } = state();
    const session = sessions.find((x) => x.id === activeSessionId);
    if (!session) return;
    const level = nextInCycle(autonomyLevels, session.autonomy);
    c.updateActiveSession((x) => ({ ...x, autonomy: level }));
    c.pushToast("Autonomy updated", `Switched to ${level.toUpperCase()}`, "info");
  };

  function commandContext(): CommandContext {
    return {
      session: c,
      activeSession: active() ?? undefined,
      setComposerText: (text) => c.set("composerText", text),
      updateActiveSession: c.updateActiveSession,
      showWorkbench,
      openSettings,
      pushToast: c.pushToast,
      now: () => Date.now(),
      stopWithToast,
      cycleAutonomy,
      openNewWindow: () => void windowOpenNew().catch(ignore),
      toggleFullscreen: () => void windowToggleFullscreen().catch(ignore),
      escape: () => {
        const { overlays, isStreaming } = state();
        const target = escapeTarget(overlays, isStreaming);
        if (target === "stop") stopWithToast("Generation halted via Esc");
        else if (target) c.closeOverlay(target);
      },
    };
  }

  return {
    toggleMcpServer,
    cycleAutonomy,
    openSettings,
    showWorkbench,
    stopWithToast,

    submitPrompt() {
      const session = active();
      const { composerText, attachments } = state();
      if (composerText.trim() === "" || !session) return;
      const prompt = buildPrompt(composerText, attachments);
      c.set("composerText", "");
      c.set("attachments", []);
      void c.runTurn(session.id, prompt, session.specMode);
    },

    slashCommand(command: string) {
      handleSlashCommand(command, commandContext());
    },

    /** What a command of the registry runs against, as the state is now. */
    commandContext,

    /** Runs a command of the registry by its id (the palette's and the sidebar's actions). */
    runCommand(id: string) {
      commandById(id)?.run(commandContext());
    },

    selectRemoteHost(hostId: string | undefined) {
      const host = hostId ? state().sshHosts.find((h) => h.id === hostId) : undefined;
      c.updateActiveSession((s) => {
        const next: Session = { ...s, workspaceName: localWorkspaceName(s.workspaceName) + (host ? ` → ${host.name}` : "") };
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

    toggleSpecMode() {
      c.updateActiveSession((s) => ({ ...s, specMode: !s.specMode }));
    },

    addAttachment(path: string) {
      c.set("attachments", (list) => (list.includes(path) ? list : [...list, path]));
    },

    removeAttachment(path: string) {
      c.set("attachments", (list) => list.filter((p) => p !== path));
    },

    toggleStep(messageId: string, stepId: string) {
      c.updateActiveSession((s) => ({
        ...s,
        messages: s.messages.map((m) =>
          m.id !== messageId ? m : { ...m, steps: (m.steps ?? []).map((st) => (st.id === stepId ? { ...st, expanded: !st.expanded } : st)) },
        ),
      }));
    },

    selectFileTab(fileTabId: string, openDiff: boolean) {
      c.updateActiveSession((s) => ({ ...s, activeFileId: fileTabId }));
      c.set("previewOpen", true);
      if (openDiff) c.set("workbenchMode", "diff");
    },

    retryPrompt(prompt: string) {
      const session = active();
      if (state().isStreaming || !session) return;
      void c.runTurn(session.id, prompt, session.specMode);
    },

    createSession(prompt: string, workspaceId: string, worktree: boolean, hostId: string | undefined) {
      const { workspaces, systemInfo, sshHosts, settings } = state();
      const workspace = (workspaceId && workspaces.find((w) => w.id === workspaceId)) || homeWorkspace(systemInfo.homeDir);
      const host = hostId ? sshHosts.find((h) => h.id === hostId) : undefined;
      const session = buildSession({ prompt, workspace, host, worktree, settings, now: Date.now() });
      c.set("sessions", (list) => [session, ...list]);
      c.set("activeSessionId", session.id);
      c.set("activeView", "session");
      void c.runTurn(session.id, prompt, settings.defaultSpecMode, session);
    },

    addWorkspace(name: string, path: string) {
      c.set("workspaces", (list) => [...list, newWorkspace(name, path, Date.now())]);
      c.pushToast("Workspace added", path, "success");
    },

    removeWorkspace(id: string) {
      c.set("workspaces", (list) => list.filter((w) => w.id !== id));
    },
  };
}
