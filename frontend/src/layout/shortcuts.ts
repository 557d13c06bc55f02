// The window-wide keyboard table and the order in which Esc closes things. Pure: the layout
// maps the answers onto the session controller.

export type ShortcutAction =
  | "palette"
  | "newWindow"
  | "newSession"
  | "browser"
  | "sidebar"
  | "terminal"
  | "workbench"
  | "settings"
  | "zoomIn"
  | "zoomOut"
  | "zoomReset"
  | "fullscreen"
  | "autonomy"
  | "escape";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey?: boolean;
}

/** The first row of the table that the key press matches, or null. */
export function matchShortcut(e: KeyLike): ShortcutAction | null {
  const mod = e.ctrlKey || e.metaKey;
  const letter = e.key.length === 1 ? e.key.toLowerCase() : "";
  if (mod && letter === "k") return "palette";
  if (mod && e.shiftKey && letter === "n") return "newWindow";
  if (mod && letter === "n") return "newSession";
  if (mod && e.shiftKey && letter === "b") return "browser";
  if (mod && letter === "b") return "sidebar";
  if (mod && e.key === "`") return "terminal";
  if (mod && e.key === "\\") return "workbench";
  if (mod && e.key === ",") return "settings";
  if (mod && (e.key === "=" || e.key === "+")) return "zoomIn";
  if (mod && e.key === "-") return "zoomOut";
  if (mod && e.key === "0") return "zoomReset";
  if (e.key === "F11") return "fullscreen";
  if (mod && letter === "l") return "autonomy";
  if (e.key === "Escape") return "escape";
  return null;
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
