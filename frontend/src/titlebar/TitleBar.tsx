import { useEffect, useRef, type MouseEvent } from "react";
import { startWindowDrag, windowClose, windowMinimize, windowToggleMaximize } from "../native/commands";
import { AppLogo, CloseGlyph, MaximizeGlyph, MinimizeGlyph, SidebarToggleIcon } from "../ui/icons";

export const appVersion = "1.15.0";

const trafficLight = { width: 11, height: 11, borderRadius: "50%" } as const;

/** The attribute by which the shell recognises the region a press may drag the window from. */
export const dragRegionAttribute = "data-frim-drag-region";

/** How far the pointer moves with the button held before a press becomes a window drag. */
export const dragStartDistancePx = 4;

export interface TitleBarProps {
  platform: string;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  isMaximized: boolean;
  onMaximizeChange: (maximized: boolean) => void;
  activeTitle: string;
  activeWorkspace?: string;
  onNotify: (title: string, description?: string) => void;
}

export function TitleBar(props: TitleBarProps) {
  const {
    platform,
    sidebarOpen,
    onToggleSidebar,
    isMaximized,
    onMaximizeChange,
    activeTitle,
    activeWorkspace,
    onNotify,
  } = props;
  const isMac = platform === "macos";
  const isLinux = platform === "linux";

  const minimize = async () => {
    try {
      await windowMinimize();
    } catch {
      return;
    }
    onNotify("Window minimized", "The desktop shell's native window command handled it.");
  };

  const toggleMaximize = async () => {
    let result: unknown;
    try {
      result = await windowToggleMaximize();
    } catch {
      return;
    }
    onMaximizeChange(typeof result === "boolean" ? result : !isMaximized);
  };

  const close = async () => {
    try {
      await windowClose();
    } catch {
      return;
    }
    onNotify("Close requested", "The desktop shell's native window close handled it.");
  };

  // A drag started on the press itself hands the pointer to the window manager, which then
  // swallows the second press of a double click. So the press only arms the drag, and the
  // drag starts once the pointer has moved a few pixels with the button still held.
  const disarmDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => disarmDrag.current?.(), []);

  const pressDragRegion = (event: MouseEvent<HTMLDivElement>) => {
    // The second press of a double click must not start a drag: it maximises instead.
    if (event.button !== 0 || event.detail !== 1) return;
    disarmDrag.current?.();
    const startX = event.screenX;
    const startY = event.screenY;
    const move = (e: globalThis.MouseEvent) => {
      if ((e.buttons & 1) === 0) return disarm();
      if (Math.hypot(e.screenX - startX, e.screenY - startY) < dragStartDistancePx) return;
      disarm();
      void startWindowDrag();
    };
    const disarm = () => {
      window.removeEventListener("mousemove", move, true);
      window.removeEventListener("mouseup", disarm, true);
      window.removeEventListener("blur", disarm);
      if (disarmDrag.current === disarm) disarmDrag.current = null;
    };
    window.addEventListener("mousemove", move, true);
    window.addEventListener("mouseup", disarm, true);
    window.addEventListener("blur", disarm);
    disarmDrag.current = disarm;
  };

  const captionBtn = isLinux ? "linux-caption-btn" : "win-caption-btn";
  const closeMark = isLinux ? "linux-close" : "win-close";

  return (
    <header className="win-titlebar" data-windows-title-bar-v2="true" data-platform={platform}>
      <div className="win-titlebar-left">
        {isMac && (
          <div style={{ display: "flex", alignItems: "center", gap: 6, marginRight: 4 }}>
            {(
              [
                ["Close", "#ff5f57", close],
                ["Minimize", "#febc2e", minimize],
                ["Maximize", "#28c840", toggleMaximize],
              ] as const
            ).map(([label, background, onClick]) => (
              <button
                key={label}
                type="button"
                className="mac-traffic-light"
                style={{ ...trafficLight, background }}
                aria-label={label}
                onClick={onClick}
              />
            ))}
          </div>
        )}
        <span className="win-titlebar-brand" title={`Frim Desktop · v${appVersion} (${platform} · Frim Shell 2)`}>
          <AppLogo size={16} />
          Frim
        </span>
        <button
          type="button"
          className={sidebarOpen ? "icon-btn" : "icon-btn active"}
          title="Toggle Sidebar (Ctrl+B)"
          aria-label="Toggle Sidebar"
          onClick={onToggleSidebar}
        >
          <SidebarToggleIcon size={14} />
        </button>
      </div>

      <div
        className="win-titlebar-drag"
        {...{ [dragRegionAttribute]: "" }}
        onMouseDown={pressDragRegion}
        onDoubleClick={toggleMaximize}
      >
        <span className="win-titlebar-text">
          {activeWorkspace !== undefined && `${activeWorkspace}  /  `}
          <span style={{ color: "var(--text-secondary)" }}>{activeTitle}</span>
        </span>
      </div>

      {!isMac && (
        <div
          className={isLinux ? "linux-caption-group" : "win-caption-group"}
          role="group"
          aria-label="Window controls"
        >
          <button type="button" className={captionBtn} title="Minimize" aria-label="Minimize" onClick={minimize}>
            <MinimizeGlyph />
          </button>
          <button
            type="button"
            className={captionBtn}
            title={isMaximized ? "Restore Down" : "Maximize"}
            aria-label={isMaximized ? "Restore" : "Maximize"}
            onClick={toggleMaximize}
          >
            <MaximizeGlyph maximized={isMaximized} />
          </button>
          <button
            type="button"
            className={`${captionBtn} ${closeMark}`}
            title="Close (Alt+F4)"
            aria-label="Close"
            onClick={close}
          >
            <CloseGlyph />
          </button>
        </div>
      )}
    </header>
  );
}
