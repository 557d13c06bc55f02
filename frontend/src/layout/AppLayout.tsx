// The window around the session controller: title bar, sidebar, main frame with the view of
// `activeView`, the workbench, overlays and toasts, plus the handlers each view receives, the
// window-wide shortcuts and the sashes. The controller owns every piece of state; this file
// only decides what a user's action changes.
import { useEffect, useLayoutEffect, useRef } from "react";
import { Composer } from "../composer/Composer";
import { ConversationView } from "../conversation/ConversationView";
import { autonomyLevels, nextInCycle, reasoningLevels } from "../model/defaults";
import { seedModels } from "../model/seeds";
import type { AutonomyLevel, ReasoningLevel, Session, Workspace } from "../model/types";
import { mcpProbeServer, windowOpenNew, windowToggleFullscreen } from "../native/commands";
import { NewSessionView } from "../new-session/NewSessionView";
import { buildSession, homeWorkspace } from "../new-session/sessionFactory";
import { escapeTarget, findOverlay, overlayOrder, type Overlay, type SessionControllerValue, type SessionState } from "../session";
import { TitleBar } from "../titlebar/TitleBar";
import { ToastStack } from "../toasts/ToastStack";
import { Modal, Sash } from "../ui";
import { PaneBoundary } from "./PaneBoundary";
import { buildPrompt } from "./prompt";
import { sidebarLimits, workbenchLimits } from "./limits";
import { matchShortcut, zoomAfter, type ShortcutAction } from "./shortcuts";
import { handleSlashCommand } from "./slashCommands";
import { ViewSlot } from "./ViewSlot";

const ignore = () => {};

export interface AppLayoutProps {
  /** The session controller's state, derived values and handlers (the single owner of state). */
  session: SessionControllerValue;
}

/** Workspace ids are "ws-" and the time in base 36. */
function newWorkspace(name: string, path: string, now: number): Workspace {
  return { id: `ws-${now.toString(36)}`, name, kind: "local", path };
}

/** The part of a workspace name before an SSH host was added to it. */
function localWorkspaceName(name: string): string {
  const at = name.indexOf(" → ");
  return at < 0 ? name : name.slice(0, at);
}

/** A plain stand-in for an overlay whose view is not part of this build yet. */
function OverlaySlot({ name, onClose, closeLabel = "Close" }: { name: string; onClose: () => void; closeLabel?: string }) {
  return (
    <Modal label={name} width={360}>
      <ViewSlot name={name} style={{ minHeight: 120 }}>
        <button type="button" className="btn-secondary" onClick={onClose}>
          {closeLabel}
        </button>
      </ViewSlot>
    </Modal>
  );
}

const overlayNames: Record<Overlay["kind"], string> = {
  palette: "Command palette",
  settings: "Settings",
  sessionMenu: "Session menu",
  rename: "Rename session",
  delete: "Delete session",
  addMcp: "Add MCP server",
  shortcuts: "Keyboard shortcuts",
  sshSignIn: "SSH sign-in",
};

/** One open overlay. Each dialog's view drops in here as one case of the switch. */
function OverlayView({ overlay, session: c }: { overlay: Overlay; session: SessionControllerValue }) {
  const close = () => c.closeOverlay(overlay.kind);
  switch (overlay.kind) {
    case "sessionMenu":
      // A menu of a session deleted meanwhile has nothing to act on.
      if (!c.sessions.some((s) => s.id === overlay.sessionId)) return null;
      return <OverlaySlot name={overlayNames.sessionMenu} onClose={close} />;
    case "sshSignIn":
      return <OverlaySlot name={overlayNames.sshSignIn} closeLabel="Cancel" onClose={c.cancelSshSignIn} />;
    default:
      return <OverlaySlot name={overlayNames[overlay.kind]} onClose={close} />;
  }
}

export function AppLayout({ session: c }: AppLayoutProps) {
  const { activeSession, pickerModels, settings } = c;

  // ---- handlers shared by several views ----

  const pushToast = c.pushToast;

  const toggleMcpServer = (id: string) => {
    const server = c.mcpServers.find((s) => s.id === id);
    if (!server) return;
    const enabled = !server.enabled;
    c.set("mcpServers", (list) => list.map((s) => (s.id === id ? { ...s, enabled, ...(enabled ? {} : { status: "disconnected" as const }) } : s)));
    if (!enabled) return;
    mcpProbeServer(server.transport, server.command).then((answer) => {
      c.set("mcpServers", (list) =>
        list.map((s) => (s.id === id ? { ...s, status: answer.connected ? "connected" : "error", toolsCount: answer.toolsCount } : s)),
      );
      if (answer.connected) pushToast(`MCP verified: ${server.name}`, answer.message, "success");
      else pushToast(`MCP unreachable: ${server.name}`, answer.message, "warning");
    }, ignore);
  };

  const openSettings = (tab?: SessionState["settingsTab"]) => {
    if (tab) c.set("settingsTab", tab);
    c.openOverlay({ kind: "settings" });
  };

  const showWorkbench = (mode: SessionState["workbenchMode"]) => {
    c.set("previewOpen", true);
    c.set("workbenchMode", mode);
  };

  const stopWithToast = (description: string) => {
    c.stopAgent();
    pushToast("Agent stopped", description, "warning");
  };

  // ---- session view ----

  const submitPrompt = () => {
    const session = activeSession;
    if (c.composerText.trim() === "" || !session) return;
    const prompt = buildPrompt(c.composerText, c.attachments);
    c.set("composerText", "");
    c.set("attachments", []);
    void c.runTurn(session.id, prompt, session.specMode);
  };

  const slash = (command: string) =>
    handleSlashCommand(command, {
      activeSession: activeSession ?? undefined,
      setComposerText: (text) => c.set("composerText", text),
      updateActiveSession: c.updateActiveSession,
      showWorkbench,
      openSettings,
      pushToast,
      now: () => Date.now(),
    });

  const selectRemoteHost = (hostId: string | undefined) => {
    const host = hostId ? c.sshHosts.find((h) => h.id === hostId) : undefined;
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
    if (host) pushToast(`Agent will run on ${host.name}`, `${host.user}@${host.host}`);
    else pushToast("Agent will run locally");
  };

  const modelName = (id: string) => pickerModels.find((m) => m.id === id)?.name ?? seedModels.find((m) => m.id === id)?.name ?? id;

  // ---- new-session view ----

  const createSession = (prompt: string, workspaceId: string, worktree: boolean, hostId: string | undefined) => {
    const workspace = (workspaceId && c.workspaces.find((w) => w.id === workspaceId)) || homeWorkspace(c.systemInfo.homeDir);
    const host = hostId ? c.sshHosts.find((h) => h.id === hostId) : undefined;
    const session = buildSession({ prompt, workspace, host, worktree, settings, now: Date.now() });
    c.set("sessions", (list) => [session, ...list]);
    c.set("activeSessionId", session.id);
    c.set("activeView", "session");
    void c.runTurn(session.id, prompt, settings.defaultSpecMode, session);
  };

  // ---- shortcuts ----

  const shortcut = (action: ShortcutAction) => {
    switch (action) {
      case "palette":
        return c.toggleOverlay({ kind: "palette" });
      case "newWindow":
        return void windowOpenNew().catch(ignore);
      case "newSession":
        return c.set("activeView", "new_session");
      case "browser":
        return showWorkbench("browser");
      case "sidebar":
        return c.set("sidebarOpen", (open) => !open);
      case "terminal":
        return showWorkbench("terminal");
      case "workbench":
        return c.set("previewOpen", (open) => !open);
      case "settings":
        return c.openOverlay({ kind: "settings" });
      case "zoomIn":
      case "zoomOut":
      case "zoomReset":
        return c.set("zoomPercent", (z) => zoomAfter(action, z));
      case "fullscreen":
        return void windowToggleFullscreen().catch(ignore);
      case "autonomy": {
        const session = c.sessions.find((x) => x.id === c.activeSessionId);
        if (!session) return;
        const level = nextInCycle(autonomyLevels, session.autonomy);
        c.updateActiveSession((x) => ({ ...x, autonomy: level }));
        return pushToast("Autonomy updated", `Switched to ${level.toUpperCase()}`, "info");
      }
      case "escape": {
        const target = escapeTarget(c.overlays, c.isStreaming);
        if (target === "stop") return stopWithToast("Generation halted via Esc");
        if (target) c.closeOverlay(target);
        return;
      }
    }
  };

  const shortcutRef = useRef(shortcut);
  useLayoutEffect(() => {
    shortcutRef.current = shortcut;
  });
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = matchShortcut(event);
      if (!action) return;
      if (action === "escape") {
        // An element that handled Esc itself (a pop-over, a local field, an input method) has
        // consumed it; it must not also close a dialog or stop the turn.
        if (event.defaultPrevented || event.isComposing) return;
      } else {
        event.preventDefault();
      }
      shortcutRef.current(action);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // ---- the window ----

  const activeTitle =
    c.activeView === "new_session"
      ? "New Session"
      : c.activeView === "computers"
        ? "Frim Computers"
        : (activeSession?.title ?? "Frim");

  const sessionView = c.activeView === "session" && activeSession;

  return (
    <div className="frim-app-shell" data-platform={c.systemInfo.platform}>
      <PaneBoundary name="Title bar">
        <TitleBar
          platform={c.systemInfo.platform}
          sidebarOpen={c.sidebarOpen}
          onToggleSidebar={() => c.set("sidebarOpen", (open) => !open)}
          isMaximized={c.isMaximized}
          onMaximizeChange={(maximized) => c.set("isMaximized", maximized)}
          activeTitle={activeTitle}
          activeWorkspace={c.activeView === "session" ? activeSession?.workspaceName : undefined}
          onNotify={(title, description) => pushToast(title, description, "info")}
        />
      </PaneBoundary>

      <div className="frim-workspace-body">
        {c.sidebarOpen && (
          <>
            <aside className="frim-sidebar" style={{ width: c.sidebarWidth }}>
              <PaneBoundary name="Sidebar">
                <ViewSlot name="Sidebar" />
              </PaneBoundary>
            </aside>
            <Sash side="left" width={c.sidebarWidth} {...sidebarLimits} onWidth={(w) => c.set("sidebarWidth", w)} />
          </>
        )}

        <main className="windows-content-frame" data-windows-content-frame="true">
          {c.activeView === "new_session" && (
            <PaneBoundary name="New session">
              <NewSessionView
                workspaces={c.workspaces}
                models={pickerModels}
                settings={settings}
                mcpServers={c.mcpServers}
                sshHosts={c.sshHosts}
                onCreateSession={createSession}
                onAddWorkspace={(name, path) => {
                  c.set("workspaces", (list) => [...list, newWorkspace(name, path, Date.now())]);
                  pushToast("Workspace added", path, "success");
                }}
                onRemoveWorkspace={(id) => c.set("workspaces", (list) => list.filter((w) => w.id !== id))}
                onSelectModel={(id) => c.updateSettings({ defaultModelId: id })}
                onSelectReasoning={(level) => c.updateSettings({ defaultReasoning: level })}
                onCycleReasoning={() => c.updateSettings((s) => ({ ...s, defaultReasoning: nextInCycle(reasoningLevels, s.defaultReasoning) }))}
                onSelectAutonomy={(level) => c.updateSettings({ defaultAutonomy: level })}
                onToggleSpecMode={() => c.updateSettings((s) => ({ ...s, defaultSpecMode: !s.defaultSpecMode }))}
                onToggleMcpServer={toggleMcpServer}
                onOpenShortcuts={() => c.openOverlay({ kind: "shortcuts" })}
                onOpenSettingsMcp={() => openSettings("connectors")}
                onOpenComputers={() => c.set("activeView", "computers")}
              />
            </PaneBoundary>
          )}

          {c.activeView === "computers" && (
            <PaneBoundary name="Computers">
              <ViewSlot name="Frim Computers" />
            </PaneBoundary>
          )}

          {sessionView && (
            <>
              <div className="session-header">
                <PaneBoundary name="Session header">
                  <ViewSlot name="Session header" style={{ flexDirection: "row", padding: 0 }} />
                </PaneBoundary>
              </div>
              <div className="workspace-split">
                <section className="agent-pane">
                  <PaneBoundary name="Conversation" resetKey={activeSession.id}>
                    <ConversationView
                      session={activeSession}
                      isStreaming={c.isStreaming}
                      pendingApproval={c.pendingApproval}
                      onToggleStep={(messageId, stepId) =>
                        c.updateActiveSession((s) => ({
                          ...s,
                          messages: s.messages.map((m) =>
                            m.id !== messageId
                              ? m
                              : { ...m, steps: (m.steps ?? []).map((st) => (st.id === stepId ? { ...st, expanded: !st.expanded } : st)) },
                          ),
                        }))
                      }
                      onSelectFileTab={(fileTabId, openDiff) => {
                        c.updateActiveSession((s) => ({ ...s, activeFileId: fileTabId }));
                        c.set("previewOpen", true);
                        if (openDiff) c.set("workbenchMode", "diff");
                      }}
                      onRetryPrompt={(prompt) => {
                        if (c.isStreaming) return;
                        void c.runTurn(activeSession.id, prompt, activeSession.specMode);
                      }}
                    />
                  </PaneBoundary>
                  <PaneBoundary name="Composer">
                    <Composer
                      value={c.composerText}
                      isStreaming={c.isStreaming}
                      models={pickerModels}
                      selectedModelId={activeSession.modelId}
                      reasoning={activeSession.reasoning}
                      autonomy={activeSession.autonomy}
                      specMode={activeSession.specMode}
                      mcpServers={c.mcpServers}
                      sshHosts={c.sshHosts}
                      remoteHostId={activeSession.remoteHostId}
                      sshHostCount={c.sshHosts.length}
                      attachments={c.attachments}
                      onChange={(text) => c.set("composerText", text)}
                      onSubmit={submitPrompt}
                      onStopStreaming={() => stopWithToast("Execution interrupted cleanly.")}
                      onSelectModel={(id) => {
                        c.updateActiveSession((s) => ({ ...s, modelId: id }));
                        pushToast("Model switched", modelName(id));
                      }}
                      onSelectReasoning={(level: ReasoningLevel) => c.updateActiveSession((s) => ({ ...s, reasoning: level }))}
                      onCycleReasoning={() => {
                        const level = nextInCycle(reasoningLevels, activeSession.reasoning);
                        c.updateActiveSession((s) => ({ ...s, reasoning: level }));
                        pushToast("Reasoning level", level.toUpperCase());
                      }}
                      onSelectAutonomy={(level: AutonomyLevel) => {
                        c.updateActiveSession((s) => ({ ...s, autonomy: level }));
                        pushToast("Autonomy level", level.toUpperCase());
                      }}
                      onToggleSpecMode={() => c.updateActiveSession((s) => ({ ...s, specMode: !s.specMode }))}
                      onToggleMcpServer={toggleMcpServer}
                      onAddAttachment={(path) => c.set("attachments", (list) => (list.includes(path) ? list : [...list, path]))}
                      onRemoveAttachment={(path) => c.set("attachments", (list) => list.filter((p) => p !== path))}
                      onOpenShortcuts={() => c.openOverlay({ kind: "shortcuts" })}
                      onOpenSettingsMcp={() => openSettings("connectors")}
                      onOpenComputers={() => c.set("activeView", "computers")}
                      onSelectRemoteHost={selectRemoteHost}
                      onSlashCommand={slash}
                    />
                  </PaneBoundary>
                </section>
                {c.previewOpen && (
                  <>
                    <Sash side="right" width={c.workbenchWidth} {...workbenchLimits} onWidth={(w) => c.set("workbenchWidth", w)} />
                    <aside className="preview-pane" style={{ width: c.workbenchWidth }} data-workbench-mode={c.workbenchMode}>
                      <PaneBoundary name="Workbench">
                        <ViewSlot name="Workbench" />
                      </PaneBoundary>
                    </aside>
                  </>
                )}
              </div>
            </>
          )}
        </main>
      </div>

      {overlayOrder.map((kind) => {
        const overlay = findOverlay(c.overlays, kind);
        return overlay ? <OverlayView key={kind} overlay={overlay} session={c} /> : null;
      })}
      <PaneBoundary name="Notifications">
        <ToastStack toasts={c.toasts} onDismiss={c.dismissToast} />
      </PaneBoundary>
    </div>
  );
}
