// The palette's list: its fixed actions, then every session that is not archived, narrowed by
// a plain substring match. Pure; the component maps icon names onto icons.
import { commandById, commandKeys, commandTitle, type AppCommand } from "../commands";
import type { Session, Theme } from "../model/types";
import type { SessionState } from "../session";

export type PaletteIcon =
  "plus" | "sun" | "moon" | "sparkles" | "monitor" | "panel-left" | "panel-right" | "settings" | "session";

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

/** The palette's actions in their order: its own ids and icons over the registry's commands. */
const paletteRows: readonly { id: string; command: string; icon: PaletteIcon | ((theme: Theme) => PaletteIcon) }[] = [
  { id: "act-new", command: "newSession", icon: "plus" },
  { id: "act-theme", command: "theme", icon: (theme) => (theme === "dark" ? "sun" : "moon") },
  { id: "act-spec", command: "specMode", icon: "sparkles" },
  { id: "act-computers", command: "computers", icon: "monitor" },
  { id: "act-sidebar", command: "sidebar", icon: "panel-left" },
  { id: "act-preview", command: "workbench", icon: "panel-right" },
  { id: "act-settings", command: "settings", icon: "settings" },
];

/**
 * The actions as the palette lists them. Titles, subtitles and keys are the registry's;
 * `state` is what titles that follow the state (the theme entry) are read from.
 */
export function paletteActionItems(
  state: Pick<SessionState, "settings">,
  run: (command: AppCommand) => void,
): PaletteItem[] {
  return paletteRows.map((row) => {
    const command = commandById(row.command);
    if (!command) throw new Error(`the palette's command ${row.command} is not in the registry`);
    const item: PaletteItem = {
      id: row.id,
      // titles that follow the state read its settings only
      label: commandTitle(command, state as SessionState),
      icon: typeof row.icon === "function" ? row.icon(state.settings.theme) : row.icon,
      run: () => run(command),
    };
    if (command.subtitle) item.subtitle = command.subtitle;
    const keys = commandKeys(command);
    if (keys) item.shortcut = keys;
    return item;
  });
}

export function sessionItems(sessions: readonly Session[], onSelectSession: (id: string) => void): PaletteItem[] {
  return sessions
    .filter((s) => s.archived !== true)
    .map((s) => ({
      id: `sess-${s.id}`,
      // hand-edited files may lack fields; a missing one must not break the search
      label: String(s.title ?? ""),
      subtitle: `${s.workspaceName ?? ""} · ${s.updatedLabel ?? ""}`,
      icon: "session",
      accent: s.status === "running" || s.status === "needs_review",
      run: () => onSelectSession(s.id),
    }));
}

/** Case-insensitive substring over label and subtitle; the query's own spaces count. */
export function filterPaletteItems<T extends { label: string; subtitle?: string }>(
  items: readonly T[],
  query: string,
): T[] {
  if (query.trim() === "") return [...items];
  const needle = query.toLowerCase();
  return items.filter(
    (item) => item.label.toLowerCase().includes(needle) || (item.subtitle ?? "").toLowerCase().includes(needle),
  );
}

/** The selected index after an arrow key, wrapping at both ends. */
export function stepIndex(index: number, delta: 1 | -1, length: number): number {
  if (length === 0) return 0;
  return (((index + delta) % length) + length) % length;
}
