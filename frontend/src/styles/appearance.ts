// Writes the appearance part of the settings onto the root element; the style sheet reacts.
import type { Settings } from "../model/types";
import { applyAccent } from "./accent";

export type AppearanceSettings = Pick<
  Settings,
  "theme" | "accentColor" | "translucentSidebar" | "compactDensity" | "fontSize"
>;

export function applyAppearance(settings: AppearanceSettings): void {
  if (typeof document === "undefined") return;
  const root = document.documentElement;
  root.setAttribute("data-theme", settings.theme);
  root.setAttribute("data-translucent-sidebar", String(settings.translucentSidebar));
  root.setAttribute("data-compact", String(settings.compactDensity));
  root.style.setProperty("--app-font-size", `${settings.fontSize}px`);
  applyAccent(settings.accentColor, settings.theme);
}
