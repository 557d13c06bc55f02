// The menu a right click on a sidebar row opens, placed at the pointer but kept on screen; the
// menu key and Shift+F10 on a focused row open it too. It takes the keyboard as menus do: focus
// on its first item, the arrows, Home and End between items, and back to where it was (the row)
// when it closes with focus inside.
import { Archive, Copy, Pin, PenLine, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { Session } from "../model/types";
import { EditorLogoIcon, focusHome } from "../ui";
import { keyboardFocused, focusFirstItem, moveInMenu, returnFocus } from "../ui/menuKeys";
import { menuPosition } from "./placement";
import "./dialogs.css";

export interface SessionContextMenuProps {
  x: number;
  y: number;
  session: Session;
  onClose: () => void;
  onRename: () => void;
  onTogglePin: () => void;
  onOpenVsCode: () => void;
  onCopyLink: () => void;
  onArchive: () => void;
  onDelete: () => void;
}

export function SessionContextMenu(props: SessionContextMenuProps) {
  const { session, onClose } = props;
  const panel = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });

  // Any press outside the menu closes it, including a right click on another row (which then
  // opens the menu there).
  useEffect(() => {
    const onPress = (event: Event) => {
      if (event.target instanceof Node && panel.current?.contains(event.target)) return;
      closeRef.current();
    };
    window.addEventListener("pointerdown", onPress, true);
    return () => window.removeEventListener("pointerdown", onPress, true);
  }, []);

  // The keyboard goes back to the row (or whatever had it) as the menu closes, and before an
  // item's action, so a dialog the action opens gives it back there too.
  const [opener] = useState(() => {
    const active = document.activeElement;
    if (active instanceof HTMLElement && active !== document.body) return active;
    return document.querySelector<HTMLElement>(
      `.session-row[data-session-id="${session.id.replace(/["\\]/g, "\\$&")}"]`,
    );
  });
  useLayoutEffect(() => {
    const el = panel.current;
    if (opener && document.activeElement === opener && keyboardFocused(opener) && el) focusFirstItem(el);
    // Arrows, Home and End move in the menu wherever the keyboard is while it is open.
    const onKey = (event: KeyboardEvent) => {
      if (el && moveInMenu(el, event)) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      returnFocus(el, opener, focusHome);
    };
  }, [opener]);

  const { left, top } = menuPosition(props.x, props.y, window.innerWidth, window.innerHeight);
  const entry = (icon: ReactNode, label: string, handler: () => void, destructive = false) => (
    <button
      type="button"
      role="menuitem"
      className={destructive ? "popover-item destructive" : "popover-item"}
      onClick={() => {
        if (opener?.isConnected) opener.focus();
        handler();
        onClose();
      }}
    >
      <span className="dialog-menu-label">
        {icon}
        {label}
      </span>
    </button>
  );

  return (
    <div
      ref={panel}
      className="frim-popover session-context-menu"
      role="menu"
      aria-label={`Session menu: ${session.title}`}
      style={{
        position: "fixed",
        left,
        top,
        width: 196,
        minWidth: 196,
        zIndex: "var(--z-context)" as unknown as number,
      }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {entry(<PenLine size={13} aria-hidden />, "Rename", props.onRename)}
      {entry(<Pin size={13} aria-hidden />, session.pinned ? "Unpin" : "Pin to Top", props.onTogglePin)}
      {entry(<EditorLogoIcon size={13} />, "Open in VS Code", props.onOpenVsCode)}
      {entry(<Copy size={13} aria-hidden />, "Copy session link", props.onCopyLink)}
      <div className="popover-divider" />
      {entry(<Archive size={13} aria-hidden />, session.archived ? "Unarchive" : "Archive session", props.onArchive)}
      {entry(<Trash2 size={13} aria-hidden />, "Delete session", props.onDelete, true)}
    </div>
  );
}
