// What a command of the registry is and what it runs against. Apart from the registry so that
// the action files under actions/ can write their rows without importing the table they join.
import type { Session, SettingsTabId, ToastVariant, WorkbenchMode } from "../model/types";
import type { SessionActions, SessionState } from "../session";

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
  /** Window-wide keys; where two match a press, the one naming more modifiers wins. */
  keys?: readonly KeyChord[];
  /** Keys that a view handles itself and that are only shown (Shift+Tab in the composer). */
  hint?: string;
  /**
   * Where the keyboard goes once the command has run, which the window's key handler does (the
   * page's elements are the views' and not the commands'): the next or the previous region of
   * the window (F6, Shift+F6; see ui/regions).
   */
  focus?: "nextRegion" | "previousRegion";
  /** The composer's slash command, with the description its menu shows. */
  slash?: { cmd: string; desc: string };
  run(ctx: Context): void;
}
