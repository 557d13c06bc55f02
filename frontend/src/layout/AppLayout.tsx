// The window around the session controller: title bar, sidebar, main frame with the view of
// `activeView`, the workbench, overlays and toasts, the window-wide shortcuts and the sashes.
// Each pane reads the slice of the state it draws, so a keystroke in the composer renders the
// composer and a streamed token the conversation, not the whole window. What a user's action
// changes is in commands/actions/.
import { useEffect, useMemo } from "react";
import { actionsOf, commandForKey, type WindowActions } from "../commands";
import { Composer } from "../composer/Composer";
import { ComputersPane } from "../computers";
import { ConversationView } from "../conversation/ConversationView";
import { SshSignInDialog } from "../dialogs/SshSignInDialog";
import { nextInCycle, reasoningLevels } from "../model/defaults";
import { NewSessionView } from "../new-session/NewSessionView";
import { playCompletionChime } from "../conversation";
import { SettingsPane } from "../settings";
import {
  activeSessionOf,
  computePickerModels,
  findOverlay,
  overlayOrder,
  shallowEqual,
  useSessionActions,
  useSessionStore,
  type Overlay,
  type SessionState,
} from "../session";
import { TitleBar } from "../titlebar/TitleBar";
import { takeReloadNotice } from "../toasts/reloadNotice";
import { ToastStack } from "../toasts/ToastStack";
import { Modal, Sash } from "../ui";
import { sidebarLimits, workbenchLimits } from "./limits";
import { PaneBoundary } from "./PaneBoundary";
import { AddMcpPane, DeletePane, PalettePane, RenamePane, SessionHeaderPane, SessionMenuPane, ShortcutsPane, SidebarPane } from "./sessionPanes";
import { ViewSlot } from "./ViewSlot";
import { WorkbenchHost } from "../workbench";

/** The window's actions, made once per controller. */
function useWindowActions(): WindowActions {
  const c = useSessionActions();
  return useMemo(() => actionsOf(c), [c]);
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
function OverlayView({ overlay }: { overlay: Overlay }) {
  const c = useSessionActions();
  const a = useWindowActions();
  // A menu of a session deleted meanwhile has nothing to act on.
  const menuSessionGone = useSessionStore((s) => overlay.kind === "sessionMenu" && !s.sessions.some((x) => x.id === overlay.sessionId));
  const close = () => c.closeOverlay(overlay.kind);
  switch (overlay.kind) {
    case "palette":
      return <PalettePane a={a} />;
    case "settings":
      return <SettingsPane onClose={close} onToggleMcpServer={a.toggleMcpServer} playChime={playCompletionChime} />;
    case "sessionMenu":
      return menuSessionGone ? null : <SessionMenuPane overlay={overlay} />;
    case "rename":
      return <RenamePane sessionId={overlay.sessionId} />;
    case "delete":
      return <DeletePane sessionId={overlay.sessionId} />;
    case "shortcuts":
      return <ShortcutsPane />;
    case "sshSignIn":
      return <SshSignInDialog host={overlay.request.host} onSubmit={c.submitSshCredentials} onClose={c.cancelSshSignIn} />;
    default:
      return <OverlaySlot name={overlayNames[overlay.kind]} onClose={close} />;
  }
}

function Overlays() {
  const overlays = useSessionStore((s) => s.overlays);
  return (
    <>
      {overlayOrder.map((kind) => {
        const overlay = findOverlay(overlays, kind);
        if (kind === "addMcp") return <AddMcpPane key={kind} open={overlay !== undefined} />;
        return overlay ? <OverlayView key={kind} overlay={overlay} /> : null;
      })}
    </>
  );
}

function Toasts() {
  const toasts = useSessionStore((s) => s.toasts);
  const c = useSessionActions();
  useEffect(() => {
    const notice = takeReloadNotice(window.location, window.history);
    if (notice) c.pushToast(notice.title, notice.description, notice.variant);
  }, [c]);
  return <ToastStack toasts={toasts} onDismiss={c.dismissToast} />;
}

const titleOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  return {
    platform: s.systemInfo.platform,
    sidebarOpen: s.sidebarOpen,
    isMaximized: s.isMaximized,
    activeTitle: s.activeView === "new_session" ? "New Session" : s.activeView === "computers" ? "Frim Computers" : (session?.title ?? "Frim"),
    activeWorkspace: s.activeView === "session" ? session?.workspaceName : undefined,
  };
};

function TitleBarPane() {
  const c = useSessionActions();
  const t = useSessionStore(titleOf, shallowEqual);
  return (
    <TitleBar
      platform={t.platform}
      sidebarOpen={t.sidebarOpen}
      onToggleSidebar={() => c.set("sidebarOpen", (open) => !open)}
      isMaximized={t.isMaximized}
      onMaximizeChange={(maximized) => c.set("isMaximized", maximized)}
      activeTitle={t.activeTitle}
      activeWorkspace={t.activeWorkspace}
      onNotify={(title, description) => c.pushToast(title, description, "info")}
    />
  );
}

function usePickerModels() {
  const settings = useSessionStore((s) => s.settings);
  return useMemo(() => computePickerModels(settings), [settings]);
}

function NewSessionPane() {
  const c = useSessionActions();
  const a = useWindowActions();
  const workspaces = useSessionStore((s) => s.workspaces);
  const settings = useSessionStore((s) => s.settings);
  const mcpServers = useSessionStore((s) => s.mcpServers);
  const sshHosts = useSessionStore((s) => s.sshHosts);
  const models = usePickerModels();
  return (
    <NewSessionView
      workspaces={workspaces}
      models={models}
      settings={settings}
      mcpServers={mcpServers}
      sshHosts={sshHosts}
      onCreateSession={a.createSession}
      onAddWorkspace={a.addWorkspace}
      onRemoveWorkspace={a.removeWorkspace}
      onSelectModel={(id) => c.updateSettings({ defaultModelId: id })}
      onSelectReasoning={(level) => c.updateSettings({ defaultReasoning: level })}
      onCycleReasoning={() => c.updateSettings((s) => ({ ...s, defaultReasoning: nextInCycle(reasoningLevels, s.defaultReasoning) }))}
      onSelectAutonomy={(level) => c.updateSettings({ defaultAutonomy: level })}
      onToggleSpecMode={() => c.updateSettings((s) => ({ ...s, defaultSpecMode: !s.defaultSpecMode }))}
      onToggleMcpServer={a.toggleMcpServer}
      onOpenShortcuts={() => c.openOverlay({ kind: "shortcuts" })}
      onOpenSettingsMcp={() => a.openSettings("connectors")}
      onOpenComputers={() => c.set("activeView", "computers")}
    />
  );
}

function ConversationPane() {
  const a = useWindowActions();
  const session = useSessionStore(activeSessionOf);
  const isStreaming = useSessionStore((s) => s.isStreaming);
  const pendingApproval = useSessionStore((s) => s.pendingApproval);
  if (!session) return null;
  return (
    <ConversationView
      session={session}
      isStreaming={isStreaming}
      pendingApproval={pendingApproval}
      onToggleStep={a.toggleStep}
      onSelectFileTab={a.selectFileTab}
      onRetryPrompt={a.retryPrompt}
    />
  );
}

/** The fields of the active session the composer shows: a streamed token changes none of them. */
const composerSessionOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  return {
    id: session?.id,
    modelId: session?.modelId ?? "",
    reasoning: session?.reasoning ?? "medium",
    autonomy: session?.autonomy ?? "manual",
    specMode: session?.specMode ?? false,
    remoteHostId: session?.remoteHostId,
  } as const;
};

function ComposerPane() {
  const c = useSessionActions();
  const a = useWindowActions();
  const text = useSessionStore((s) => s.composerText);
  const isStreaming = useSessionStore((s) => s.isStreaming);
  const attachments = useSessionStore((s) => s.attachments);
  const mcpServers = useSessionStore((s) => s.mcpServers);
  const sshHosts = useSessionStore((s) => s.sshHosts);
  const session = useSessionStore(composerSessionOf, shallowEqual);
  const models = usePickerModels();
  return (
    <Composer
      value={text}
      isStreaming={isStreaming}
      models={models}
      selectedModelId={session.modelId}
      reasoning={session.reasoning}
      autonomy={session.autonomy}
      specMode={session.specMode}
      mcpServers={mcpServers}
      sshHosts={sshHosts}
      remoteHostId={session.remoteHostId}
      sshHostCount={sshHosts.length}
      attachments={attachments}
      onChange={(value) => c.set("composerText", value)}
      onSubmit={a.submitPrompt}
      onStopStreaming={() => a.stopWithToast("Execution interrupted cleanly.")}
      onSelectModel={a.selectModel}
      onSelectReasoning={a.selectReasoning}
      onCycleReasoning={a.cycleReasoning}
      onSelectAutonomy={a.selectAutonomy}
      onToggleSpecMode={a.toggleSpecMode}
      onToggleMcpServer={a.toggleMcpServer}
      onAddAttachment={a.addAttachment}
      onRemoveAttachment={a.removeAttachment}
      onOpenShortcuts={() => c.openOverlay({ kind: "shortcuts" })}
      onOpenSettingsMcp={() => a.openSettings("connectors")}
      onOpenComputers={() => c.set("activeView", "computers")}
      onSelectRemoteHost={a.selectRemoteHost}
      onSlashCommand={a.slashCommand}
      focusKey={session.id}
    />
  );
}

const workbenchOf = (s: SessionState) => ({ open: s.previewOpen, width: s.workbenchWidth, mode: s.workbenchMode });

function SessionPane({ sessionId }: { sessionId: string }) {
  const c = useSessionActions();
  const workbench = useSessionStore(workbenchOf, shallowEqual);
  return (
    <>
      <PaneBoundary name="Session header" resetKey={sessionId}>
        <SessionHeaderPane />
      </PaneBoundary>
      <div className="workspace-split">
        <section className="agent-pane">
          <PaneBoundary name="Conversation" resetKey={sessionId}>
            <ConversationPane />
          </PaneBoundary>
          <PaneBoundary name="Composer" resetKey={sessionId}>
            <ComposerPane />
          </PaneBoundary>
        </section>
        {workbench.open && (
          <>
            <Sash side="right" width={workbench.width} {...workbenchLimits} onWidth={(w) => c.set("workbenchWidth", w)} />
            <aside className="preview-pane" style={{ width: workbench.width }} data-workbench-mode={workbench.mode}>
              <PaneBoundary name="Workbench" resetKey={sessionId}>
                <WorkbenchHost />
              </PaneBoundary>
            </aside>
          </>
        )}
      </div>
    </>
  );
}

/** The window-wide key handler, for the layout's lifetime: the registry's keys. */
function useShortcuts(a: WindowActions) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const command = commandForKey(event);
      if (!command) return;
      if (command.id === "escape") {
        // An element that handled Esc itself (a pop-over, a local field, an input method) has
        // consumed it; it must not also close a dialog or stop the turn.
        if (event.defaultPrevented || event.isComposing) return;
      } else {
        event.preventDefault();
      }
      command.run(a.commandContext());
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [a]);
}

const frameOf = (s: SessionState) => ({
  platform: s.systemInfo.platform,
  activeView: s.activeView,
  sidebarOpen: s.sidebarOpen,
  sidebarWidth: s.sidebarWidth,
  sessionId: activeSessionOf(s)?.id,
});

export function AppLayout() {
  const c = useSessionActions();
  const a = useWindowActions();
  useShortcuts(a);
  const f = useSessionStore(frameOf, shallowEqual);

  return (
    <div className="frim-app-shell" data-platform={f.platform}>
      <PaneBoundary name="Title bar">
        <TitleBarPane />
      </PaneBoundary>

      <div className="frim-workspace-body">
        {f.sidebarOpen && (
          <>
            <PaneBoundary name="Sidebar">
              <SidebarPane a={a} />
            </PaneBoundary>
            <Sash side="left" width={f.sidebarWidth} {...sidebarLimits} onWidth={(w) => c.set("sidebarWidth", w)} />
          </>
        )}

        <main className="windows-content-frame" data-windows-content-frame="true">
          {f.activeView === "new_session" && (
            <PaneBoundary name="New session">
              <NewSessionPane />
            </PaneBoundary>
          )}

          {f.activeView === "computers" && (
            <PaneBoundary name="Computers">
              <ComputersPane />
            </PaneBoundary>
          )}

          {f.activeView === "session" && f.sessionId !== undefined && <SessionPane sessionId={f.sessionId} />}
        </main>
      </div>

      <Overlays />
      <PaneBoundary name="Notifications">
        <Toasts />
      </PaneBoundary>
    </div>
  );
}
