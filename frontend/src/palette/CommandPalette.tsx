// The command palette: a search box over the window that finds sessions and runs the fixed
// actions. It holds its query and selected index only while open, so each opening starts
// with the whole list and the first item selected.
import { Command, Monitor, Moon, PanelLeft, PanelRight, Plus, Search, Settings, Sparkles, Sun } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { Session } from "../model/types";
import { Modal } from "../ui";
import { filterPaletteItems, sessionItems, stepIndex, type PaletteIcon, type PaletteItem } from "./items";
import "./palette.css";

export interface CommandPaletteProps {
  open: boolean;
  /** The fixed actions, in order (see `paletteActionItems`). */
  actions: readonly PaletteItem[];
  sessions: readonly Session[];
  onSelectSession: (id: string) => void;
  onClose: () => void;
}

const icons: Record<Exclude<PaletteIcon, "session">, ReactNode> = {
  plus: <Plus size={14} aria-hidden />,
  sun: <Sun size={14} aria-hidden />,
  moon: <Moon size={14} aria-hidden />,
  sparkles: <Sparkles size={14} aria-hidden />,
  monitor: <Monitor size={14} aria-hidden />,
  "panel-left": <PanelLeft size={14} aria-hidden />,
  "panel-right": <PanelRight size={14} aria-hidden />,
  settings: <Settings size={14} aria-hidden />,
};

function ItemIcon({ item }: { item: PaletteItem }) {
  if (item.icon !== "session") return <>{icons[item.icon]}</>;
  return <span className="orange-dot" style={item.accent ? undefined : { background: "var(--border-strong)" }} />;
}

export function CommandPalette(props: CommandPaletteProps) {
  if (!props.open) return null;
  return <PaletteWindow {...props} />;
}

function PaletteWindow(props: CommandPaletteProps) {
  const { actions, sessions, onSelectSession, onClose } = props;
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);

  // Built anew from the current actions (which follow the theme) and sessions.
  const items = useMemo(
    () => [...actions, ...sessionItems(sessions, onSelectSession)],
    [actions, sessions, onSelectSession],
  );
  const visible = useMemo(() => filterPaletteItems(items, query), [items, query]);

  useEffect(() => {
    list.current?.querySelector(".popover-item.selected")?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const run = (item: PaletteItem) => {
    item.run();
    onClose();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const { key } = event;
    if (key !== "ArrowDown" && key !== "ArrowUp" && key !== "Enter" && key !== "Escape") return;
    // An input method's Enter or Esc belongs to the composition, not to the palette.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    event.preventDefault();
    // Esc here closes the palette only; the window's handler must not also stop a turn.
    event.stopPropagation();
    if (key === "ArrowDown") setSelected((i) => stepIndex(i, 1, visible.length));
    else if (key === "ArrowUp") setSelected((i) => stepIndex(i, -1, visible.length));
    else if (key === "Escape") onClose();
    else if (visible[selected]) run(visible[selected]);
  };

  return (
    <Modal
      label="Command palette"
      scrimClassName="palette-scrim"
      windowClassName="palette-window"
      scrimData={{ "data-command-palette-v2": "true" }}
      onBackdrop={onClose}
      onKeyDown={onKeyDown}
    >
      <div className="palette-search-row">
        <Search size={15} aria-hidden style={{ color: "var(--text-tertiary)", flexShrink: 0 }} />
        <input
          className="palette-input"
          autoFocus
          value={query}
          placeholder="Search sessions, commands, or settings..."
          aria-label="Search sessions and commands"
          onChange={(event) => {
            setQuery(event.target.value);
            setSelected(0);
          }}
        />
        <span className="palette-esc">ESC</span>
      </div>
      <div className="palette-list" ref={list} role="listbox" aria-label="Results">
        {visible.map((item, index) => (
          <button
            key={item.id}
            type="button"
            role="option"
            aria-selected={index === selected}
            className={index === selected ? "popover-item selected" : "popover-item"}
            data-item-id={item.id}
            onMouseMove={() => index !== selected && setSelected(index)}
            onClick={() => run(item)}
          >
            <span className="palette-item-icon">
              <ItemIcon item={item} />
            </span>
            <span className="palette-item-text">
              <span className="palette-item-label">{item.label}</span>
              {item.subtitle && <span className="palette-item-subtitle">{item.subtitle}</span>}
            </span>
            {item.shortcut && <kbd className="palette-kbd">{item.shortcut}</kbd>}
          </button>
        ))}
        {visible.length === 0 && (
          <div className="palette-empty">
            <Command size={16} aria-hidden />
            <span>No matching sessions or commands.</span>
          </div>
        )}
      </div>
    </Modal>
  );
}
