// The session list of the sidebar, drawn as a window over its groups: the rows, the group
// headings and the pinned heading.
import { Cloud, Folder, Pin } from "lucide-react";
import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type ReactElement,
} from "react";
import { flushSync } from "react-dom";
import type { Session } from "../model/types";
import { tipUnlessOpen } from "../ui";
import { sessionMarker, textOf, type SidebarGroup } from "./groups";
import { layoutBlocks, poolSize, rowsInSpan, spanAt, type Span, type WindowShape } from "./listWindow";
export interface RowProps {
  session: Session;
  selected: boolean;
  /** Its right-click menu is open: the row's tooltip would cover the menu's first items. */
  menuOpen: boolean;
  onSelect: (id: string) => void;
  /** Where the menu opens: the pointer, or the row's corner when opened from the keyboard. */
  onContextMenu: (at: MenuPoint, id: string) => void;
}

export type MenuPoint = Pick<MouseEvent, "clientX" | "clientY">;

// Icons are made once: every drawn row and heading shares them.
const pinIcon = <Pin size={10} aria-label="Pinned" style={{ color: "var(--text-tertiary)" }} />;

// Rows are memoised on their session record: with thousands of sessions, a change to one
// session (a streamed token, a rename) redraws that row only.
const SessionRow = memo(function SessionRow({ session, selected, menuOpen, onSelect, onContextMenu }: RowProps) {
  const marker = sessionMarker(session, selected);
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    // The menu key and Shift+F10 open the row's own menu, as a right click does, below the
    // row's title; without this the engine would offer its page menu.
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      event.preventDefault();
      const box = event.currentTarget.getBoundingClientRect();
      onContextMenu({ clientX: box.left + 16, clientY: box.bottom }, session.id);
      return;
    }
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    onSelect(session.id);
  };
  return (
    <div
      className={selected ? "session-row selected" : "session-row"}
      role="button"
      tabIndex={0}
      title={tipUnlessOpen(menuOpen, `${textOf(session.title)} (${textOf(session.workspaceName)})`)}
      data-session-id={session.id}
      onClick={() => onSelect(session.id)}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => {
        event.preventDefault();
        onContextMenu(event, session.id);
      }}
    >
      <span className="session-dot-slot">
        {(marker === "pulsing" || marker === "dot") && (
          <span className={marker === "pulsing" ? "orange-dot pulsing" : "orange-dot"} />
        )}
        {marker === "pin" && pinIcon}
      </span>
      <span className="session-title-text">{textOf(session.title)}</span>
      <span className="session-time-text">{textOf(session.updatedLabel)}</span>
    </div>
  );
});

const shape: WindowShape = { overscan: 320, step: 124 };

const pinnedHeading = (
  <div className="sidebar-pinned-heading">
    <Pin size={12} aria-hidden />
    <span>Pinned</span>
  </div>
);

const cloudIcon = <Cloud size={13} aria-hidden style={{ flexShrink: 0 }} />;
const folderIcon = <Folder size={13} aria-hidden style={{ flexShrink: 0 }} />;

const GroupHeading = memo(function GroupHeading({
  group,
  onToggle,
}: {
  group: SidebarGroup;
  onToggle: (id: string) => void;
}) {
  const count = group.sessions.length;
  return (
    <button
      type="button"
      className="workspace-group-header"
      aria-expanded={group.foldable ? !group.collapsed : undefined}
      onClick={group.foldable ? () => onToggle(group.id) : undefined}
    >
      {group.kind === "cloud" ? cloudIcon : folderIcon}
      <span className="sidebar-group-name">{group.name}</span>
      {count > 0 && <span className="sidebar-group-count">{count}</span>}
    </button>
  );
});

/**
 * The grouped list, drawn as a window: every group keeps its heading and its full height, but
 * only the rows near the visible part are in the document. A history of thousands of sessions
 * then opens, filters and scrolls as fast as a short one. While it scrolls, a row coming into
 * view reuses the element of one that left (keys are slots, not sessions): only its text,
 * attributes and offset change. Nothing is redrawn until the drawn part has to move a step.
 */
export function SessionList({
  pinned,
  groups,
  empty,
  rowProps,
  onToggle,
}: {
  pinned: Session[];
  groups: SidebarGroup[];
  empty: boolean;
  rowProps: (s: Session) => RowProps;
  onToggle: (id: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // The height is known once the list is in the document (before it is painted); until then the
  // overscan alone is drawn, and those rows keep their elements when the rest comes.
  const [span, setSpan] = useState<Span>({ top: 0, height: 0 });
  const [rowHeight, setRowHeight] = useState(31);
  /** The session whose row has the keyboard focus: its element may be handed to another row. */
  const focused = useRef<string | null>(null);
  /** Brings the drawn part in line with the scroll position now (see onKeyDown). */
  const drawScrolled = useRef<() => void>(() => {});

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let current: Span | null = null;
    // Reads only (the layout is clean when scroll events arrive, once a frame), and a state
    // change only when the drawn part moves a step. React draws it in a task of its own rather
    // than inside the scroll event: drawing there made every scrolled frame longer (measured).
    const update = () => {
      const next = spanAt(el.scrollTop, el.clientHeight || current?.height || 0, shape);
      if (current && next.top === current.top && next.height === current.height) return;
      current = next;
      setSpan(next);
    };
    update();
    drawScrolled.current = update;
    el.addEventListener("scroll", update, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    resize?.observe(el);
    const onFocusIn = (event: FocusEvent) => {
      focused.current = (event.target as HTMLElement).closest<HTMLElement>(".session-row")?.dataset.sessionId ?? null;
    };
    const onFocusOut = () => (focused.current = null);
    el.addEventListener("focusin", onFocusIn);
    el.addEventListener("focusout", onFocusOut);
    return () => {
      el.removeEventListener("scroll", update);
      el.removeEventListener("focusin", onFocusIn);
      el.removeEventListener("focusout", onFocusOut);
      resize?.disconnect();
    };
  }, []);

  // Row elements change hands as the list scrolls: the keyboard focus follows its session to
  // the element now showing it, or leaves the list once that session is no longer drawn (Enter
  // must never open whatever session an element shows next).
  useLayoutEffect(() => {
    const id = focused.current;
    const active = document.activeElement as HTMLElement | null;
    if (!id || !active?.classList.contains("session-row") || active.dataset.sessionId === id) return;
    const row = [...(scroller.current?.querySelectorAll<HTMLElement>(".session-row") ?? [])].find(
      (r) => r.dataset.sessionId === id,
    );
    if (row) row.focus({ preventScroll: true });
    else active.blur();
  });

  // Row elements stay in the document in slot order, not in the order they are shown, so Tab
  // steps by the order on screen; past either end of the list it goes on from the list's edge.
  // Keys can come faster than frames: each step scrolls its row into view at once, but the drawn
  // part follows only at the scroll event, a frame later, and the next row may not be drawn yet
  // (Tab then left the list halfway down). The part shown now is drawn first, the focus moving
  // with its session to the element that shows it.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || !scroller.current) return;
    flushSync(() => drawScrolled.current());
    const stops = [...scroller.current.querySelectorAll<HTMLElement>(".workspace-group-header, .session-row")];
    const onScreen = stops.map((el) => ({ el, top: el.getBoundingClientRect().top })).sort((a, b) => a.top - b.top);
    const at = onScreen.findIndex((s) => s.el === document.activeElement);
    if (at < 0) return;
    const next = onScreen[at + (event.shiftKey ? -1 : 1)];
    if (next) {
      event.preventDefault();
      next.el.focus();
    } else {
      (event.shiftKey ? stops[0] : stops.at(-1))?.focus({ preventScroll: true });
    }
  };

  // The compact density, the font size and the zoom change the row height; a drawn row tells
  // which one applies. Reading it lays the page out at once, so it is read only when the first
  // row is drawn and after the document's look changed, never when a session's contents do (a
  // streaming answer changes its session several times a second).
  const [look, setLook] = useState(0);
  const measuredLook = useRef(-1);
  useEffect(() => {
    if (typeof MutationObserver === "undefined") return;
    const watch = new MutationObserver(() => setLook((n) => n + 1));
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ["data-compact", "style"] });
    if (document.body) watch.observe(document.body, { attributes: true, attributeFilter: ["style"] });
    return () => watch.disconnect();
  }, []);
  useLayoutEffect(() => {
    if (measuredLook.current === look) return;
    const row = scroller.current?.querySelector<HTMLElement>(".session-row");
    if (!row) return;
    measuredLook.current = look;
    const height = row.offsetHeight + (parseFloat(getComputedStyle(row).marginTop) || 0);
    if (height > 0 && height !== rowHeight) setRowHeight(height);
  }, [look, rowHeight, pinned, groups]);

  const blocks = useMemo(() => layoutBlocks(pinned, groups, rowHeight), [pinned, groups, rowHeight]);
  const pool = poolSize(span, rowHeight, shape);

  return (
    <div className="sidebar-scroll" ref={scroller} onKeyDown={onKeyDown}>
      {blocks.map((block) => {
        const rowsHeight = block.collapsed ? 0 : block.sessions.length * rowHeight;
        const { first, last } = rowsInSpan(block, span, rowHeight, shape);
        // Indexed by slot, so that an element keeps its place in the document while it moves
        // on screen: moving it would rebuild its box, which is what reuse saves. The selected
        // row keeps an element of its own, or its highlight would fade in on a reused one.
        const slots: ReactElement[] = [];
        for (let i = first; i < last; i++) {
          const props = rowProps(block.sessions[i]);
          slots[i % pool] = (
            <div
              key={props.selected ? "selected" : i % pool}
              className="sidebar-row-slot"
              style={{ top: i * rowHeight, height: rowHeight }}
            >
              <SessionRow {...props} />
            </div>
          );
        }
        return (
          <div key={block.id} className="workspace-group" data-group-id={block.id}>
            {block.heading === "pinned" ? pinnedHeading : <GroupHeading group={block.heading} onToggle={onToggle} />}
            <div className="sidebar-group-rows" style={{ height: rowsHeight }}>
              {slots.filter(Boolean)}
            </div>
          </div>
        );
      })}
      {empty && <div className="sidebar-empty">No matching sessions.</div>}
    </div>
  );
}
