// The settings window's tabs, in display order, and the two groups the navigation shows.
import type { SettingsTabId } from "../model/types";

export type SettingsTabGroup = "Personal" | "Workspace";

export interface SettingsTabEntry {
  id: SettingsTabId;
  label: string;
  group: SettingsTabGroup;
  /** A lucide icon name. */
  icon:
    | "palette"
    | "swatch-book"
    | "sliders-vertical"
    | "keyboard"
    | "credit-card"
    | "cpu"
    | "plug"
    | "sparkles"
    | "monitor";
}

export const settingsTabs: readonly SettingsTabEntry[] = Object.freeze([
  { id: "appearance", label: "Appearance", group: "Personal", icon: "palette" },
  { id: "accent", label: "Accent Color", group: "Personal", icon: "swatch-book" },
  { id: "session-defaults", label: "Session Defaults", group: "Personal", icon: "sliders-vertical" },
  { id: "keybindings", label: "Keybindings", group: "Personal", icon: "keyboard" },
  { id: "usage", label: "Usage & Billing", group: "Personal", icon: "credit-card" },
  { id: "custom-models", label: "Agent Harness & BYOK", group: "Workspace", icon: "cpu" },
  { id: "connectors", label: "Connectors & MCP", group: "Workspace", icon: "plug" },
  { id: "skills", label: "Skills & Hooks", group: "Workspace", icon: "sparkles" },
  { id: "system-runtime", label: "Frim Runtime", group: "Workspace", icon: "monitor" },
] satisfies SettingsTabEntry[]);

export const settingsTabGroups: readonly SettingsTabGroup[] = Object.freeze(["Personal", "Workspace"]);
