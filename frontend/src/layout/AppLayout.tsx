// The window: title bar, sidebar, the view of `activeView`, the workbench, overlays and toasts,
// the window-wide shortcuts and the sashes. The layout only arranges the panes and their error
// boundaries: each pane reads the slice of the state it draws through the hook beside its view
// (composer/useComposer.ts, ...), so a keystroke in the composer renders the composer and a
// streamed token the conversation, not the whole window. What an action changes is in
// commands/actions/.
import { Suspense, useEffect, useState } from "react";
import { commandForKey, useActions, type WindowActions } from "../commands";
import { NewSessionPane } from "../new-session";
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
import { focusHome, focusWhenShown, Sash, useShownWhenLoaded, type LazyView } from "../ui";
import { moveFocusRegion, rememberRegionFocus } from "../ui/regions";
import { workbenchModeViews } from "../workbench/modes";
import {
  AddMcpPane,
  ComputersPane,
  DeletePane,
  OverlaySlot,
  PalettePane,
  RenamePane,
  SessionMenuPane,
  SessionPane,
  SettingsPane,
  ShortcutsPane,
  SshSignInPane,
  WorkbenchHost,
  loadSessionViewsAfterFirstFrame,
} from "./lazyViews";
import type { AppView, WorkbenchMode } from "../model/types";
import { sidebarLimits } from "./limits";
import { PaneBoundary } from "./PaneBoundary";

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
  // The MCP dialog stays drawn once it has been opened, to keep its fields between openings; its
  // code is not fetched before that.
  const mcpOpen = findOverlay(overlays, "addMcp") !== undefined;
  const [mcpDrawn, setMcpDrawn] = useState(mcpOpen);
  if (mcpOpen && !mcpDrawn) setMcpDrawn(true);
  // An overlay's code arrives within a frame or two; until then nothing is drawn in its place.
  return (
    <>
      {overlayOrder.map((kind) => {
        const overlay = findOverlay(overlays, kind);
        if (kind === "addMcp")
          return mcpDrawn ? (
            <Suspense key={kind} fallback={null}>
              <AddMcpPane open={mcpOpen} />
            </Suspense>
          ) : null;
        return overlay ? (
          <Suspense key={kind} fallback={null}>
            <OverlayView overlay={overlay} />
          </Suspense>
        ) : null;
      })}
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
      // The new-session view focuses its prompt box as it opens; asked for again while it is
      // open, the view stays and the keyboard goes there all the same.
      if (command.id === "newSession") focusHome();
      if (command.focus) moveFocusRegion(command.focus === "nextRegion" ? 1 : -1);
      // Opened by its keys, the browser preview is there to type an address in.
      if (command.id === "browser") focusWhenShown(".bp-root input[aria-label='Address']");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [a]);
}

const frameOf = (s: SessionState) => ({
  // What the view needs fetched before it is shown: a session's pane comes with its workbench.
  viewKey: s.activeView === "session" && s.previewOpen ? `session/${s.workbenchMode}` : s.activeView,
  platform: s.systemInfo.platform,
  activeView: s.activeView,
  sidebarOpen: s.sidebarOpen,
  sidebarWidth: s.sidebarWidth,
  sessionId: activeSessionOf(s)?.id,
});

/** The code a view needs, by the key `frameOf` gives it. */
function mainViews(key: string): LazyView<never>[] {
  const [view, mode] = key.split("/") as [AppView, WorkbenchMode | undefined];
  if (view === "computers") return [ComputersPane];
  if (view !== "session") return [];
  return mode ? [SessionPane, WorkbenchHost, ...workbenchModeViews(mode)] : [SessionPane];
}

export function AppLayout() {
  const c = useSessionActions();
  useShortcuts(useActions());
  // F6 brings focus back to the control each region had last.
  useEffect(rememberRegionFocus, []);
  const f = useSessionStore(frameOf, shallowEqual);
  useEffect(loadSessionViewsAfterFirstFrame, []);
  // A view opened the first time replaces the one before only once its code has arrived.
  const activeView = useShownWhenLoaded(f.viewKey, mainViews).split("/")[0] as AppView;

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
          {activeView === "new_session" && (
            <PaneBoundary name="New session">
              <NewSessionPane />
            </PaneBoundary>
          )}

          {activeView === "computers" && (
            <PaneBoundary name="Computers">
              <Suspense fallback={null}>
                <ComputersPane />
              </Suspense>
            </PaneBoundary>
          )}

          {activeView === "session" && f.sessionId !== undefined && (
            <Suspense fallback={null}>
              <SessionPane sessionId={f.sessionId} />
            </Suspense>
          )}
        </main>
      </div>

      <Overlays />
      <PaneBoundary name="Notifications">
        <ToastsPane />
      </PaneBoundary>
    </div>
  );
}
