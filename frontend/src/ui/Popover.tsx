// A pop-over panel anchored to the element that holds it (the anchor is its parent, normally a
// `PopoverAnchor` around the button that opens it). With `onClose` it closes on a press outside
// the anchor and on Esc; Esc is then consumed, so it does not also close a dialog or stop a turn.
// It also takes the keys of a menu (./menuKeys): opened from the keyboard it starts on its first
// item, and as it closes the keyboard goes back to the button that opened it.
import { useEffect, useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { focusFirstItem, keyboardFocused, moveInMenu, returnFocus } from "./menuKeys";
import type { PopoverSwitch } from "./popoverSwitch";

const anchorStyle: CSSProperties = { position: "relative" };

/**
 * The tooltip of a control that opens a pop-over or menu: none while it is open. The engine
 * draws a `title` as a window of its own below the pointer, over whatever the page opened there
 * (the first items of the menu), and the smallest move of the pointer over the control brings
 * it back; without the title, the engine hides it at that move.
 */
export const tipUnlessOpen = (open: boolean, tip: string): string | undefined => (open ? undefined : tip);

/** What the button of a pop-over on a switch bar carries: its tooltip (none while open), its state, its press. */
export const popoverButton = (pop: PopoverSwitch, tip: string) => ({
  title: tipUnlessOpen(pop.open, tip),
  "aria-expanded": pop.open,
  onClick: pop.toggle,
});

export function PopoverAnchor({ children }: { children: ReactNode }) {
  return <span style={anchorStyle}>{children}</span>;
}

export interface PopoverProps {
  /** The accessible name; also the panel's role is "dialog" unless `role` says otherwise. */
  label: string;
  title?: string;
  width?: number;
  /** Placement and size; by default the panel opens above its anchor, left-aligned. */
  style?: CSSProperties;
  role?: string;
  onClose?: () => void;
  onMouseLeave?: () => void;
  children: ReactNode;
}

export function Popover({
  label,
  title,
  width,
  style,
  role = "dialog",
  onClose,
  onMouseLeave,
  children,
}: PopoverProps) {
  const panel = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });
  const closable = onClose !== undefined;

  useEffect(() => {
    if (!closable) return;
    const anchor = () => panel.current?.parentElement ?? panel.current;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target;
      if (target instanceof Node && anchor()?.contains(target)) return;
      closeRef.current?.();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      // Arrows reach the menu from its button as well, however it was opened.
      const el = panel.current;
      const around = anchor();
      const fromHere =
        event.target === document.body || (event.target instanceof Node && around?.contains(event.target));
      if (el && fromHere && moveInMenu(el, event)) {
        event.preventDefault();
        return;
      }
      if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
      event.preventDefault();
      event.stopPropagation();
      closeRef.current?.();
    };
    // Capture: the pop-over sees Esc before the window-wide shortcut handler does.
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown, true);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown, true);
    };
  }, [closable]);

  // The opener is the anchor's own button, beside the panel.
  useLayoutEffect(() => {
    const el = panel.current;
    if (!closable || !el) return;
    const opener = [...(el.parentElement?.children ?? [])].find(
      (child): child is HTMLElement => child !== el && child instanceof HTMLButtonElement,
    );
    if (opener && document.activeElement === opener && keyboardFocused(opener)) focusFirstItem(el);
    return () => returnFocus(el, opener ?? null);
  }, [closable]);

  // A width given is the width: the class's least width is for pop-overs that name none.
  const given = style ?? { bottom: "calc(100% + 6px)", left: 0, width };
  const placed: CSSProperties = given.width === undefined ? given : { minWidth: given.width, ...given };
  return (
    <div ref={panel} className="frim-popover" style={placed} role={role} aria-label={label} onMouseLeave={onMouseLeave}>
      {title && <div className="popover-section-label">{title}</div>}
      {children}
    </div>
  );
}
