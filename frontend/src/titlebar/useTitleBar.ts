// What the title bar draws of the store (the platform, the sidebar, the window's state, the
// open view's title) and what its buttons change.
import { activeSessionOf, shallowEqual, useSessionActions, useSessionStore, type SessionState } from "../session";
import type { TitleBarProps } from "./TitleBar";

const titleOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  return {
    platform: s.systemInfo.platform,
    sidebarOpen: s.sidebarOpen,
    isMaximized: s.isMaximized,
    activeTitle:
      s.activeView === "new_session"
        ? "New Session"
        : s.activeView === "computers"
          ? "Frim Computers"
          : (session?.title ?? "Frim"),
    activeWorkspace: s.activeView === "session" ? session?.workspaceName : undefined,
  };
};

export function useTitleBar(): TitleBarProps {
  const c = useSessionActions();
  const t = useSessionStore(titleOf, shallowEqual);
  return {
    platform: t.platform,
    sidebarOpen: t.sidebarOpen,
    onToggleSidebar: () => c.set("sidebarOpen", (open) => !open),
    isMaximized: t.isMaximized,
    onMaximizeChange: (maximized) => c.set("isMaximized", maximized),
    activeTitle: t.activeTitle,
    activeWorkspace: t.activeWorkspace,
    onNotify: (title, description) => c.pushToast(title, description, "info"),
  };
}
