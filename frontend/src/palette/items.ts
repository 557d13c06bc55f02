// The palette's list: its fixed actions, then every session that is not archived, narrowed by
// a plain substring match. Pure; the component maps icon names onto icons.
import type { Session, Theme } from "../model/types";

export type PaletteIcon = "plus" | "sun" | "moon" | "sparkles" | "monitor" | "panel-left" | "panel-right" | "settings" | "session";

export interface PaletteItem {
  id: string;
  label: string;
  subtitle?: string;
  shortcut?: string;
  icon: PaletteIcon;
  /** Session rows: whether the dot takes the accent (running or waiting for review). */
  accent?: boolean;
  run: () => void;
}

export interface PaletteActions {
  onNewSession: () => void;
  onToggleTheme: () => void;
  onToggleSpecMode: () => void;
  onOpenComputers: () => void;
  onToggleSidebar: () => void;
  onTogglePreview: () => void;
  onOpenSettings: () => void;
  onSelectSession: (id: string) => void;
}

/** The palette's actions, in their fixed order; the theme entry names the theme it switches to. */
export function paletteActionItems(theme: Theme, a: PaletteActions): PaletteItem[] {
  const other = theme === "dark" ? "Light" : "Dark";
  return [
    {
      id: "act-new",
      label: "New Frim Session",
      subtitle: "Start a fresh session in a workspace or worktree",
      shortcut: "Ctrl+N",
      icon: "plus",
      run: a.onNewSession,
    },
    {
      id: "act-theme",
      label: `Switch to ${other} Theme`,
      subtitle: "Toggle between Core UI Obsidian and Alabaster themes",
      icon: theme === "dark" ? "sun" : "moon",
      run: a.onToggleTheme,
    },
    {
      id: "act-spec",
      label: "Toggle Spec Mode",
      subtitle: "Plan architecture before Frim Agent modifies files",
      shortcut: "Shift+Tab",
      icon: "sparkles",
      run: a.onToggleSpecMode,
    },
    {
      id: "act-computers",
      label: "Open Frim Computers",
      subtitle: "Manage Local Machine, Server Nodes, and BYO rigs",
      icon: "monitor",
      run: a.onOpenComputers,
    },
    { id: "act-sidebar", label: "Toggle Left Sidebar", shortcut: "Ctrl+B", icon: "panel-left", run: a.onToggleSidebar },
    { id: "act-preview", label: "Toggle Output Preview Pane", shortcut: "Ctrl+\\", icon: "panel-right", run: a.onTogglePreview },
    { id: "act-settings", label: "Open Settings", shortcut: "Ctrl+,", icon: "settings", run: a.onOpenSettings },
  ];
}

export function buildPaletteItems(sessions: readonly Session[], theme: Theme, actions: PaletteActions): PaletteItem[] {
  const rows: PaletteItem[] = sessions
    .filter((s) => s.archived !== true)
    .map((s) => ({
      id: `sess-${s.id}`,
      label: s.title,
      subtitle: `${s.workspaceName} · ${s.updatedLabel}`,
      icon: "session",
      accent: s.status === "running" || s.status === "needs_review",
      run: () => actions.onSelectSession(s.id),
    }));
  return [...paletteActionItems(theme, actions), ...rows];
}

/** Case-insensitive substring over label and subtitle; the query's own spaces count. */
export function filterPaletteItems<T extends { label: string; subtitle?: string }>(items: readonly T[], query: string): T[] {
  if (query.trim() === "") return [...items];
  const needle = query.toLowerCase();
  return items.filter((item) => item.label.toLowerCase().includes(needle) || (item.subtitle ?? "").toLowerCase().includes(needle));
}

/** The selected index after an arrow key, wrapping at both ends. */
export function stepIndex(index: number, delta: 1 | -1, length: number): number {
  if (length === 0) return 0;
  return (((index + delta) % length) + length) % length;
}
