// Every application action once: its id, its title, its keys and what it runs. The window-wide
// key handler, the slash commands, the command palette and the shortcuts table all read this
// table; a new action is one new row.
import { slashCommands } from "../model/defaults";
import type { Session, SettingsTabId, ToastVariant, WorkbenchMode } from "../model/types";
import type { SessionActions, SessionState } from "../session";
import { compactMessages } from "./prompt";

/** One key combination. "Mod" is Control or Command; a modifier not named is not looked at. */
export interface KeyChord {
  key: string;
  mod?: boolean;
  shift?: boolean;
}

/** What the slash commands may change (a part of what every command gets). */
export interface SlashContext {
  activeSession: Session | undefined;
  setComposerText(text: string): void;
  updateActiveSession(updater: (session: Session) => Session): void;
  showWorkbench(mode: WorkbenchMode): void;
  openSettings(tab: SettingsTabId): void;
  pushToast(title: string, description?: string, variant?: ToastVariant): void;
  now(): number;
}

/** What a command runs against: the controller and the window's own actions. */
export interface CommandContext extends SlashContext {
  session: SessionActions;
  stopWithToast(description: string): void;
  cycleAutonomy(): void;
  openNewWindow(): void;
  toggleFullscreen(): void;
  /** The overlay Esc closes next, or "stop" for the running turn (see session/overlays). */
  escape(): void;
}

export interface AppCommand<Context = CommandContext> {
  id: string;
  /** The title the palette and the shortcuts table show; some follow the state (the theme). */
  title: string | ((state: SessionState) => string);
  subtitle?: string;
  /** Window-wide keys, tried in the table's order. */
  keys?: readonly KeyChord[];
  /** Keys that a view handles itself and that are only shown (Shift+Tab in the composer). */
  hint?: string;
  /** The composer's slash command, with the description its menu shows. */
  slash?: { cmd: string; desc: string };
  run(ctx: Context): void;
}

export const zoomMin = 75;
export const zoomMax = 150;
export const zoomStep = 10;
export const zoomDefault = 100;

export function zoomAfter(action: "zoomIn" | "zoomOut" | "zoomReset", current: number): number {
  if (action === "zoomReset") return zoomDefault;
  if (action === "zoomIn") return Math.min(zoomMax, current + zoomStep);
  return Math.max(zoomMin, current - zoomStep);
}

export const missionsPrefix = "Create a step-by-step multi-file Mission plan for: ";

const slashOf = (cmd: string) => {
  const row = slashCommands.find((c) => c.cmd === cmd);
  if (!row) throw new Error(`no slash command ${cmd}`);
  return row;
};

/** The slash commands; their order is the composer menu's, from `slashCommands`. */
const slashTable: readonly AppCommand<SlashContext>[] = [
  {
    id: "slash.spec",
    title: "Toggle Spec Mode",
    slash: slashOf("/spec"),
    run(ctx) {
      ctx.updateActiveSession((s) => ({ ...s, specMode: !s.specMode }));
      ctx.pushToast("Spec Mode toggled", "Use Shift+Tab anytime to toggle Spec Mode", "info");
    },
  },
  {
    id: "slash.review",
    title: "Inline Code Review",
    slash: slashOf("/review"),
    run(ctx) {
      ctx.showWorkbench("diff");
      ctx.pushToast("Inline Code Review", "Click any line in Diff view to pin feedback for Frim Agent", "info");
    },
  },
  {
    id: "slash.missions",
    title: "Plan a Mission",
    slash: slashOf("/missions"),
    run(ctx) {
      ctx.updateActiveSession((s) => ({ ...s, specMode: true }));
      ctx.setComposerText(missionsPrefix);
      ctx.pushToast("Mission Spec Mode active", "Describe your objective to generate a structured plan.", "info");
    },
  },
  {
    id: "slash.compact",
    title: "Compact Context",
    slash: slashOf("/compact"),
    run(ctx) {
      const session = ctx.activeSession;
      const compacted = session ? compactMessages(session.messages, ctx.now()) : null;
      if (!compacted) {
        ctx.pushToast("Context already compact", "Fewer than 5 messages in this session.", "info");
        return;
      }
      // Compact what the session holds when the update lands, not the copy read above.
      const at = ctx.now();
      ctx.updateActiveSession((s) => ({ ...s, messages: compactMessages(s.messages, at) ?? s.messages }));
      ctx.pushToast("Context compacted", "Summarized older turns to save context tokens.", "success");
    },
  },
  { id: "slash.model", title: "Choose Model", slash: slashOf("/model"), run: (ctx) => ctx.openSettings("custom-models") },
  { id: "slash.mcp", title: "Manage MCP Servers", slash: slashOf("/mcp"), run: (ctx) => ctx.openSettings("connectors") },
  {
    id: "slash.clear",
    title: "Clear Timeline",
    slash: slashOf("/clear"),
    run(ctx) {
      ctx.updateActiveSession((s) => ({ ...s, messages: [] }));
      ctx.pushToast("Timeline cleared", ctx.activeSession?.title, "info");
    },
  },
];

/**
 * The application's actions. The rows with keys come first and in the order the key handler
 * tries them: a longer chord before the shorter one it contains (Mod+Shift+N before Mod+N).
 */
export const commands: readonly AppCommand[] = [
  { id: "palette", title: "Command Palette", keys: [{ mod: true, key: "k" }], run: (ctx) => ctx.session.toggleOverlay({ kind: "palette" }) },
  { id: "newWindow", title: "New Window", keys: [{ mod: true, shift: true, key: "n" }], run: (ctx) => ctx.openNewWindow() },
  {
    id: "newSession",
    title: "New Frim Session",
    subtitle: "Start a fresh session in a workspace or worktree",
    keys: [{ mod: true, key: "n" }],
    run: (ctx) => ctx.session.set("activeView", "new_session"),
  },
  { id: "browser", title: "Open Browser Preview", keys: [{ mod: true, shift: true, key: "b" }], run: (ctx) => ctx.showWorkbench("browser") },
  { id: "sidebar", title: "Toggle Left Sidebar", keys: [{ mod: true, key: "b" }], run: (ctx) => ctx.session.set("sidebarOpen", (open) => !open) },
  { id: "terminal", title: "Open Terminal", keys: [{ mod: true, key: "`" }], run: (ctx) => ctx.showWorkbench("terminal") },
  {
    id: "workbench",
    title: "Toggle Output Preview Pane",
    keys: [{ mod: true, key: "\\" }],
    run: (ctx) => ctx.session.set("previewOpen", (open) => !open),
  },
  { id: "settings", title: "Open Settings", keys: [{ mod: true, key: "," }], run: (ctx) => ctx.session.openOverlay({ kind: "settings" }) },
  {
    id: "zoomIn",
    title: "Zoom In",
    keys: [
      { mod: true, key: "=" },
      { mod: true, key: "+" },
    ],
    run: (ctx) => ctx.session.set("zoomPercent", (z) => zoomAfter("zoomIn", z)),
  },
  { id: "zoomOut", title: "Zoom Out", keys: [{ mod: true, key: "-" }], run: (ctx) => ctx.session.set("zoomPercent", (z) => zoomAfter("zoomOut", z)) },
  { id: "zoomReset", title: "Reset Zoom", keys: [{ mod: true, key: "0" }], run: (ctx) => ctx.session.set("zoomPercent", (z) => zoomAfter("zoomReset", z)) },
  { id: "fullscreen", title: "Toggle Full Screen", keys: [{ key: "F11" }], run: (ctx) => ctx.toggleFullscreen() },
  { id: "autonomy", title: "Cycle Autonomy Level", keys: [{ mod: true, key: "l" }], run: (ctx) => ctx.cycleAutonomy() },
  { id: "escape", title: "Close Dialog or Stop Agent", keys: [{ key: "Escape" }], run: (ctx) => ctx.escape() },
  {
    id: "theme",
    title: (s) => `Switch to ${s.settings.theme === "dark" ? "Light" : "Dark"} Theme`,
    subtitle: "Toggle between Core UI Obsidian and Alabaster themes",
    run: (ctx) => ctx.session.updateSettings((s) => ({ ...s, theme: s.theme === "dark" ? "light" : "dark" })),
  },
  {
    id: "specMode",
    title: "Toggle Spec Mode",
    subtitle: "Plan architecture before Frim Agent modifies files",
    hint: "Shift+Tab",
    run: (ctx) => ctx.session.updateActiveSession((s) => ({ ...s, specMode: !s.specMode })),
  },
  {
    id: "computers",
    title: "Open Frim Computers",
    subtitle: "Manage Local Machine, Server Nodes, and BYO rigs",
    run: (ctx) => ctx.session.set("activeView", "computers"),
  },
  ...slashTable,
];

export type CommandId = string;

export function commandById(id: CommandId): AppCommand | undefined {
  return commands.find((c) => c.id === id);
}

export function commandTitle(command: AppCommand, state: SessionState): string {
  return typeof command.title === "function" ? command.title(state) : command.title;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
}

function chordMatches(chord: KeyChord, e: KeyLike): boolean {
  if (chord.mod && !(e.ctrlKey || e.metaKey)) return false;
  if (chord.shift && !e.shiftKey) return false;
  // Letters compare without case; other keys by their exact key value.
  return chord.key.length === 1 && e.key.length === 1 ? e.key.toLowerCase() === chord.key : e.key === chord.key;
}

/** The first command whose keys the press matches, or null. */
export function commandForKey(e: KeyLike): AppCommand | null {
  return commands.find((c) => c.keys?.some((chord) => chordMatches(chord, e))) ?? null;
}

/** A chord as the shortcuts table and the palette show it: "Ctrl+Shift+N", "F11", "Esc". */
export function chordLabel(chord: KeyChord): string {
  const key = chord.key === "Escape" ? "Esc" : chord.key.length === 1 ? chord.key.toUpperCase() : chord.key;
  return `${chord.mod ? "Ctrl+" : ""}${chord.shift ? "Shift+" : ""}${key}`;
}

/** The keys of a command for display: its first chord, or its hint. */
export function commandKeys(command: AppCommand): string | undefined {
  return command.keys?.[0] ? chordLabel(command.keys[0]) : command.hint;
}

/** Runs a slash command the composer's menu gives; any other text goes back with a blank. */
export function handleSlashCommand(command: string, ctx: SlashContext): void {
  ctx.setComposerText("");
  const found = slashTable.find((c) => c.slash?.cmd === command);
  if (found) found.run(ctx);
  else ctx.setComposerText(command + " ");
}
