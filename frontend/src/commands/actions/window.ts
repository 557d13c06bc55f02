// The window's actions: overlays, panes, zoom, theme, other windows, and Esc.
import { windowOpenNew, windowToggleFullscreen } from "../../native/commands";
import type { SettingsTabId } from "../../model/types";
import { escapeTarget, type SessionActions } from "../../session";
import type { AppCommand } from "../types";

const ignore = () => {};

export const zoomMin = 75;
export const zoomMax = 150;
export const zoomStep = 10;
export const zoomDefault = 100;

export function zoomAfter(action: "zoomIn" | "zoomOut" | "zoomReset", current: number): number {
  if (action === "zoomReset") return zoomDefault;
  if (action === "zoomIn") return Math.min(zoomMax, current + zoomStep);
  return Math.max(zoomMin, current - zoomStep);
}

export function windowActions(c: SessionActions) {
  const stopWithToast = (description: string) => {
    c.stopAgent();
    c.pushToast("Agent stopped", description, "warning");
  };
  return {
    openSettings(tab?: SettingsTabId) {
      if (tab) c.set("settingsTab", tab);
      c.openOverlay({ kind: "settings" });
    },
    stopWithToast,
    openNewWindow: () => void windowOpenNew().catch(ignore),
    toggleFullscreen: () => void windowToggleFullscreen().catch(ignore),
    escape() {
      const { overlays, isStreaming } = c.getState();
      const target = escapeTarget(overlays, isStreaming);
      if (target === "stop") stopWithToast("Generation halted via Esc");
      else if (target) c.closeOverlay(target);
    },
  };
}

export const windowCommands: readonly AppCommand[] = [
  {
    id: "palette",
    title: "Command Palette",
    keys: [{ mod: true, key: "k" }],
    run: (ctx) => ctx.session.toggleOverlay({ kind: "palette" }),
  },
  {
    id: "newWindow",
    title: "New Window",
    keys: [{ mod: true, shift: true, key: "n" }],
    run: (ctx) => ctx.openNewWindow(),
  },
  {
    id: "newSession",
    title: "New Frim Session",
    subtitle: "Start a fresh session in a workspace or worktree",
    keys: [{ mod: true, key: "n" }],
    run: (ctx) => ctx.session.set("activeView", "new_session"),
  },
  {
    id: "sidebar",
    title: "Toggle Left Sidebar",
    keys: [{ mod: true, key: "b" }],
    run: (ctx) => ctx.session.set("sidebarOpen", (open) => !open),
  },
  {
    id: "settings",
    title: "Open Settings",
    keys: [{ mod: true, key: "," }],
    run: (ctx) => ctx.session.openOverlay({ kind: "settings" }),
  },
  {
    id: "zoomIn",
    title: "Zoom In",
    keys: [
      { mod: true, key: "=" },
      { mod: true, key: "+" },
    ],
    run: (ctx) => ctx.session.set("zoomPercent", (z) => zoomAfter("zoomIn", z)),
  },
  {
    id: "zoomOut",
    title: "Zoom Out",
    keys: [{ mod: true, key: "-" }],
    run: (ctx) => ctx.session.set("zoomPercent", (z) => zoomAfter("zoomOut", z)),
  },
  {
    id: "zoomReset",
    title: "Reset Zoom",
    keys: [{ mod: true, key: "0" }],
    run: (ctx) => ctx.session.set("zoomPercent", (z) => zoomAfter("zoomReset", z)),
  },
  { id: "fullscreen", title: "Toggle Full Screen", keys: [{ key: "F11" }], run: (ctx) => ctx.toggleFullscreen() },
  { id: "escape", title: "Close Dialog or Stop Agent", keys: [{ key: "Escape" }], run: (ctx) => ctx.escape() },
  // The way out of any control, the composer included, whose Tab and Shift+Tab are its own;
  // they change nothing but where the keyboard is.
  { id: "nextRegion", title: "Focus Next Region", keys: [{ key: "F6" }], focus: "nextRegion", run: ignore },
  {
    id: "previousRegion",
    title: "Focus Previous Region",
    keys: [{ shift: true, key: "F6" }],
    focus: "previousRegion",
    run: ignore,
  },
  {
    id: "theme",
    title: (s) => `Switch to ${s.settings.theme === "dark" ? "Light" : "Dark"} Theme`,
    subtitle: "Toggle between Core UI Obsidian and Alabaster themes",
    run: (ctx) => ctx.session.updateSettings((s) => ({ ...s, theme: s.theme === "dark" ? "light" : "dark" })),
  },
  {
    id: "computers",
    title: "Open Frim Computers",
    subtitle: "Manage Local Machine, Server Nodes, and BYO rigs",
    run: (ctx) => ctx.session.set("activeView", "computers"),
  },
];
