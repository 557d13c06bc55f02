// The left column: new session, search, computers, the filtered and grouped session list,
// settings and the theme switch. Everything it shows comes in through props and every action
// goes out through a handler; only whether the filter pop-over is open is its own.
import { Check, Monitor, Moon, Plus, Search, Settings, Sun } from "lucide-react";
import { useMemo, useState } from "react";
import type { AppView, Session, SidebarFilter, SidebarGrouping, Theme, Workspace } from "../model/types";
import { Popover, SessionFilterIcon, tipUnlessOpen } from "../ui";
import { buildSidebarList, sectionHeading } from "./groups";
import { SessionList, type MenuPoint, type RowProps } from "./SessionList";
import "./sidebar.css";

export interface SidebarProps {
  width: number;
  workspaces: readonly Workspace[];
  sessions: readonly Session[];
  activeSessionId: string;
  activeView: AppView;
  /** The session whose right-click menu is open, "" for none. */
  menuSessionId: string;
  filterStatus: SidebarFilter;
  groupBy: SidebarGrouping;
  theme: Theme;
  runningComputersCount: number;
  onSelectSession: (id: string) => void;
  onNewSession: () => void;
  onOpenSearch: () => void;
  onOpenComputers: () => void;
  onOpenSettings: () => void;
  onToggleTheme: () => void;
  onFilterStatusChange: (filter: SidebarFilter) => void;
  onGroupByChange: (grouping: SidebarGrouping) => void;
  onToggleWorkspaceCollapse: (groupId: string) => void;
  onSessionContextMenu: (at: MenuPoint, sessionId: string) => void;
}

const filters: readonly [SidebarFilter, string][] = [
  ["all", "All Sessions"],
  ["running", "Running"],
  ["needs_review", "Needs Review"],
  ["completed", "Completed"],
  ["archived", "Archived"],
];
const groupings: readonly [SidebarGrouping, string][] = [
  ["workspace", "Workspace"],
  ["status", "Status"],
  ["recent", "Most Recent"],
];

export function Sidebar(props: SidebarProps) {
  const { sessions, workspaces, filterStatus, groupBy, activeSessionId, activeView, theme } = props;
  const [filterOpen, setFilterOpen] = useState(false);
  const list = useMemo(
    () => buildSidebarList(sessions, workspaces, filterStatus, groupBy),
    [sessions, workspaces, filterStatus, groupBy],
  );
  const rowProps = (s: Session): RowProps => ({
    session: s,
    selected: activeView === "session" && s.id === activeSessionId,
    menuOpen: s.id === props.menuSessionId,
    onSelect: props.onSelectSession,
    onContextMenu: props.onSessionContextMenu,
  });
  const closeFilter = () => setFilterOpen(false);

  return (
    <aside className="frim-sidebar" data-main-sidebar="true" style={{ width: props.width }}>
      <div className="sidebar-top-actions">
        <button
          type="button"
          className={activeView === "new_session" ? "sidebar-action-btn active" : "sidebar-action-btn"}
          onClick={props.onNewSession}
        >
          <Plus size={14} aria-hidden />
          <span>New</span>
          <span className="sidebar-action-kbd">Ctrl+N</span>
        </button>
        <button type="button" className="sidebar-action-btn" onClick={props.onOpenSearch}>
          <Search size={14} aria-hidden />
          <span>Search</span>
          <span className="sidebar-action-kbd">Ctrl+K</span>
        </button>
        <button
          type="button"
          className={activeView === "computers" ? "sidebar-action-btn active" : "sidebar-action-btn"}
          onClick={props.onOpenComputers}
        >
          <Monitor size={14} aria-hidden />
          <span>Frim Computers</span>
          <span className="sidebar-action-kbd" style={{ color: "var(--success-fg)" }}>
            {props.runningComputersCount} on
          </span>
        </button>
      </div>

      <div className="sidebar-section-header" style={{ position: "relative" }}>
        <span>{sectionHeading(filterStatus)}</span>
        <button
          type="button"
          className={filterOpen || filterStatus !== "all" ? "icon-btn active" : "icon-btn"}
          style={{ width: 22, height: 22 }}
          title={tipUnlessOpen(filterOpen, "Filter & Group Sessions")}
          aria-label="Filter and group sessions"
          aria-expanded={filterOpen}
          onClick={() => setFilterOpen((open) => !open)}
        >
          <SessionFilterIcon size={13} />
        </button>
        {filterOpen && (
          <Popover
            label="Filter and group sessions"
            style={{ top: 34, right: 10, width: 205 }}
            onClose={closeFilter}
            onMouseLeave={closeFilter}
          >
            <div className="popover-section-label">Filter Status</div>
            {filters.map(([value, label]) => (
              <button
                key={value}
                type="button"
                className={value === filterStatus ? "popover-item selected" : "popover-item"}
                onClick={() => {
                  props.onFilterStatusChange(value);
                  closeFilter();
                }}
              >
                <span>{label}</span>
                {value === filterStatus && <Check size={12} aria-hidden style={{ color: "var(--accent-text)" }} />}
              </button>
            ))}
            <div className="popover-divider" />
            <div className="popover-section-label">Group By</div>
            {groupings.map(([value, label]) => (
              <button
                key={value}
                type="button"
                className={value === groupBy ? "popover-item selected" : "popover-item"}
                onClick={() => {
                  props.onGroupByChange(value);
                  closeFilter();
                }}
              >
                <span>{label}</span>
                {value === groupBy && <Check size={12} aria-hidden style={{ color: "var(--accent-text)" }} />}
              </button>
            ))}
          </Popover>
        )}
      </div>

      <SessionList
        pinned={list.pinned}
        groups={list.groups}
        empty={list.empty}
        rowProps={rowProps}
        onToggle={props.onToggleWorkspaceCollapse}
      />

      <div className="sidebar-footer">
        <button
          type="button"
          className="sidebar-action-btn"
          style={{ width: "auto", flex: 1 }}
          title="Settings (Ctrl+,)"
          onClick={props.onOpenSettings}
        >
          <Settings size={14} aria-hidden />
          <span>Settings</span>
        </button>
        <button
          type="button"
          className="icon-btn"
          title={`Switch to ${theme === "dark" ? "Light" : "Dark"} Theme`}
          aria-label="Toggle theme"
          onClick={props.onToggleTheme}
        >
          {theme === "dark" ? <Sun size={14} aria-hidden /> : <Moon size={14} aria-hidden />}
        </button>
      </div>
    </aside>
  );
}
