// The bar above the open session: its name, workspace and SSH host, its actions, the pane
// toggle, its metrics and the editor button. Which of its two pop-overs is open is its own.
import { Archive, Copy, Ellipsis, GitBranch, Info, PanelRight, PenLine, Pin, Trash2 } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { EditorLogoIcon, Popover, PopoverAnchor, popoverButton, usePopoverSwitch } from "../ui";
import { sessionMetrics, type HeaderSession } from "./metrics";
import "./header.css";

export interface SessionHeaderProps {
  session: HeaderSession;
  /** "SSH · " and the host's name for a session on a registered SSH host. */
  remoteLabel?: string;
  previewOpen: boolean;
  onTogglePreview: () => void;
  onRenameSession: () => void;
  onTogglePin: () => void;
  onArchiveSession: () => void;
  onDeleteSession: () => void;
  onCopyLink: () => void;
  onOpenVsCode: () => void;
}

function MenuItem({
  icon,
  label,
  destructive,
  onClick,
}: {
  icon: ReactNode;
  label: string;
  destructive?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      role="menuitem"
      className={destructive ? "popover-item destructive" : "popover-item"}
      onClick={onClick}
    >
      <span className="header-menu-label">
        {icon}
        {label}
      </span>
    </button>
  );
}

function MetricRow({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="header-metric-row">
      <span className="header-metric-label">{label}</span>
      <span className="header-metric-value">{children}</span>
    </div>
  );
}

export function SessionHeader(props: SessionHeaderProps) {
  const { session, remoteLabel, previewOpen } = props;
  const pop = usePopoverSwitch<"actions" | "info">();
  const menu = pop("actions");
  const info = pop("info");
  // An item's action may open a dialog, which gives focus back to what had it as it opened: the
  // menu's button, not the item that goes with the menu.
  const menuButton = useRef<HTMLButtonElement>(null);
  const act = (handler: () => void) => () => {
    menuButton.current?.focus();
    menu.close();
    handler();
  };
  const metrics = info.open ? sessionMetrics(session) : null;

  return (
    <div className="session-header">
      <div className="session-header-left">
        <span className="session-header-title">{session.title}</span>
        <span className="session-header-workspace">{session.workspaceName}</span>
        {remoteLabel && (
          <span className="session-header-remote" title={remoteLabel}>
            {remoteLabel}
          </span>
        )}
        <PopoverAnchor>
          <button
            ref={menuButton}
            type="button"
            className={menu.open ? "icon-btn active" : "icon-btn"}
            style={{ width: 22, height: 22 }}
            aria-label="Session actions"
            {...popoverButton(menu, "Session actions")}
          >
            <Ellipsis size={14} aria-hidden />
          </button>
          {menu.open && (
            <Popover
              label="Session actions"
              role="menu"
              style={{ top: 28, left: 0, width: 196 }}
              onClose={menu.close}
              onMouseLeave={menu.close}
            >
              <MenuItem
                icon={<PenLine size={13} aria-hidden />}
                label="Rename session"
                onClick={act(props.onRenameSession)}
              />
              <MenuItem
                icon={<Pin size={13} aria-hidden />}
                label={session.pinned ? "Unpin session" : "Pin session"}
                onClick={act(props.onTogglePin)}
              />
              <MenuItem
                icon={<Copy size={13} aria-hidden />}
                label="Copy session link"
                onClick={act(props.onCopyLink)}
              />
              <div className="popover-divider" />
              <MenuItem
                icon={<Archive size={13} aria-hidden />}
                label={session.archived ? "Restore session" : "Archive session"}
                onClick={act(props.onArchiveSession)}
              />
              <MenuItem
                icon={<Trash2 size={13} aria-hidden />}
                label="Delete session"
                destructive
                onClick={act(props.onDeleteSession)}
              />
            </Popover>
          )}
        </PopoverAnchor>
      </div>

      <div className="session-header-right">
        <button
          type="button"
          className={previewOpen ? "icon-btn active" : "icon-btn"}
          title="Toggle Output Preview Pane (Ctrl+\)"
          aria-label="Toggle preview pane"
          aria-pressed={previewOpen}
          onClick={props.onTogglePreview}
        >
          <PanelRight size={14} aria-hidden />
        </button>
        <PopoverAnchor>
          <button
            type="button"
            className={info.open ? "icon-btn active" : "icon-btn"}
            aria-label="Session info"
            {...popoverButton(info, "Session Info & Metrics")}
          >
            <Info size={14} aria-hidden />
          </button>
          {metrics && (
            <Popover
              label="Session Metadata"
              style={{ top: 32, right: 0, width: 268, padding: 10 }}
              onClose={info.close}
              onMouseLeave={info.close}
            >
              <div className="popover-section-label" style={{ padding: "0 0 6px" }}>
                Session Metadata
              </div>
              <MetricRow label="Workspace">{metrics.workspace}</MetricRow>
              <MetricRow
                label={
                  <>
                    <GitBranch size={11} aria-hidden /> Branch
                  </>
                }
              >
                <span style={{ color: "var(--accent-text)" }}>{metrics.branch}</span>
              </MetricRow>
              <MetricRow label="Context Tokens">{metrics.tokens}</MetricRow>
              <MetricRow label="Session Cost">{metrics.cost}</MetricRow>
              <MetricRow label="Elapsed Time">{metrics.elapsed}</MetricRow>
              {metrics.worktree && (
                <>
                  <div className="popover-divider" />
                  <div className="header-worktree">{metrics.worktree}</div>
                </>
              )}
            </Popover>
          )}
        </PopoverAnchor>
        <button
          type="button"
          className="icon-btn"
          title="Open session workspace in VS Code"
          aria-label="Open in VS Code"
          onClick={props.onOpenVsCode}
        >
          <EditorLogoIcon size={14} />
        </button>
      </div>
    </div>
  );
}
