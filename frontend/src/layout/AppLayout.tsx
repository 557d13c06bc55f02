// The window: title bar, sidebar, the view of `activeView`, the workbench, overlays and toasts,
// the window-wide shortcuts and the sashes. The layout only arranges the panes and their error
// boundaries: each pane reads the slice of the state it draws through the hook beside its view
// (composer/useComposer.ts, ...), so a keystroke in the composer renders the composer and a
// streamed token the conversation, not the whole window. What an action changes is in
// commands/actions/.
import { useEffect } from "react";
import { commandForKey, useActions, type WindowActions } from "../commands";
import { ComposerPane } from "../composer";
import { ComputersPane } from "../computers";
import { ConversationPane } from "../conversation";
import {
  AddMcpPane,
  DeletePane,
  RenamePane,
  SessionMenuPane,
  ShortcutsPane,
  SshSignInPane,
} from "../dialogs/DialogPanes";
import { SessionHeaderPane } from "../header/SessionHeaderPane";
import { NewSessionPane } from "../new-session";
import { PalettePane } from "../palette/PalettePane";
import { SettingsPane } from "../settings";
import {
  activeSessionOf,
  findOverlay,
  overlayOrder,
  shallowEqual,
  useSessionActions,
  useSessionStore,
  type Overlay,
  type SessionState,
} from "../session";
import { SidebarPane } from "../sidebar/SidebarPane";
import { TitleBarPane } from "../titlebar";
import { ToastsPane } from "../toasts";
import { Modal, Sash } from "../ui";
import { WorkbenchHost } from "../workbench";
import { sidebarLimits, workbenchLimits } from "./limits";
import { PaneBoundary } from "./PaneBoundary";
import { ViewSlot } from "./ViewSlot";

/** A plain stand-in for an overlay whose view is not part of this build yet. */
function OverlaySlot({
  name,
  onClose,
  closeLabel = "Close",
}: {
  name: string;
  onClose: () => void;
  closeLabel?: string;
}) {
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
  // A menu of a session deleted meanwhile has nothing to act on.
  const menuSessionGone = useSessionStore(
    (s) => overlay.kind === "sessionMenu" && !s.sessions.some((x) => x.id === overlay.sessionId),
  );
  switch (overlay.kind) {
    case "palette":
      return <PalettePane />;
    case "settings":
      return <SettingsPane />;
    case "sessionMenu":
      return menuSessionGone ? null : <SessionMenuPane overlay={overlay} />;
    case "rename":
      return <RenamePane sessionId={overlay.sessionId} />;
    case "delete":
      return <DeletePane sessionId={overlay.sessionId} />;
    case "shortcuts":
      return <ShortcutsPane />;
    case "sshSignIn":
      return <SshSignInPane overlay={overlay} />;
    default:
      return <OverlaySlot name={overlayNames[overlay.kind]} onClose={() => c.closeOverlay(overlay.kind)} />;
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
            <Sash
              side="right"
              width={workbench.width}
              {...workbenchLimits}
              onWidth={(w) => c.set("workbenchWidth", w)}
            />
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
  useShortcuts(useActions());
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
              <SidebarPane />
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
        <ToastsPane />
      </PaneBoundary>
    </div>
  );
}
