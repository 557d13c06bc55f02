// Recolours the nine accent tokens from one user-picked colour so that any colour stays legible
// in both themes.
import { defaultAccentColor } from "../model/defaults";

export { defaultAccentColor };

export interface AccentPreset {
  id: string;
  name: string;
  hex: string;
}

export const accentPresets: readonly AccentPreset[] = Object.freeze(
  [
    { id: "frim-orange", name: "Frim Orange", hex: "#ff5a00" },
    { id: "ember", name: "Ember", hex: "#f97316" },
    { id: "amber", name: "Amber", hex: "#f59e0b" },
    { id: "lime", name: "Lime", hex: "#84cc16" },
    { id: "emerald", name: "Emerald", hex: "#10b981" },
    { id: "cyan", name: "Cyan", hex: "#06b6d4" },
    { id: "sky", name: "Sky", hex: "#0ea5e9" },
    { id: "blue", name: "Electric Blue", hex: "#3b82f6" },
    { id: "violet", name: "Violet", hex: "#8b5cf6" },
    { id: "fuchsia", name: "Fuchsia", hex: "#d946ef" },
    { id: "rose", name: "Rose", hex: "#f43f5e" },
    { id: "crimson", name: "Crimson", hex: "#e11d48" },
  ].map((preset) => Object.freeze(preset)),
);

export const accentVariableNames = Object.freeze([
  "--accent-fill",
  "--accent-fill-hover",
  "--accent-fill-active",
  "--accent-fg",
  "--accent-text",
  "--accent-bg-dim",
  "--accent-dot",
  "--accent-dot-rgb",
  "--border-focus",
] as const);

export type AccentVariableName = (typeof accentVariableNames)[number];

export function isHexColor(text: string): boolean {
  return /^#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6})$/.test(text.trim());
}

export function normalizeHexColor(text: string): string | null {
  const trimmed = text.trim();
  if (!isHexColor(trimmed)) return null;
  const six = trimmed.length === 4 ? "#" + [...trimmed.slice(1)].map((d) => d + d).join("") : trimmed;
  return six.toLowerCase();
}

export function hexToRgb(color: string): [number, number, number] {
  let digits = color.replace("#", "");
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join("");
  return [0, 2, 4].map((at) => Number.parseInt(digits.slice(at, at + 2), 16)) as [number, number, number];
}

function channelHex(value: number): string {
  const rounded = Math.min(255, Math.max(0, Math.floor(value + 0.5)));
  return rounded.toString(16).padStart(2, "0");
}

export function rgbToHex(red: number, green: number, blue: number): string {
  return "#" + channelHex(red) + channelHex(green) + channelHex(blue);
}

export function mixColors(from: string, to: string, t: number): string {
  const a = hexToRgb(from);
  const b = hexToRgb(to);
  return rgbToHex(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t);
}

/** WCAG 2's relative luminance of an sRGB colour. */
export function relativeLuminance(color: string): number {
  const [r, g, b] = hexToRgb(color).map((value) => {
    const c = value / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** Black or white, whichever contrasts more; a tie goes to black. */
export function contrastForeground(color: string): "#000000" | "#ffffff" {
  const l = relativeLuminance(color);
  return (l + 0.05) / 0.05 >= 1.05 / (l + 0.05) ? "#000000" : "#ffffff";
}

export function accentVariables(color: string, theme: string): Record<AccentVariableName, string> {
  const c = normalizeHexColor(color) ?? defaultAccentColor;
  const dark = theme === "dark";
  return {
    "--accent-fill": c,
    "--accent-fill-hover": mixColors(c, "#000000", dark ? 0.14 : 0.1),
    "--accent-fill-active": mixColors(c, "#000000", 0.26),
    "--accent-fg": contrastForeground(c),
    "--accent-text": dark ? mixColors(c, "#ffffff", 0.42) : mixColors(c, "#000000", 0.3),
    "--accent-bg-dim": dark ? mixColors("#0c0b0a", c, 0.1) : mixColors("#ffffff", c, 0.08),
    "--accent-dot": c,
    "--accent-dot-rgb": hexToRgb(c).join(", "),
    "--border-focus": c,
  };
}

/**
 * The default accent clears the inline values: the style sheet's hand-tuned set for the current
 * theme is better than what the formulas make of it.
 */
export function applyAccent(color: string, theme: string): void {
  if (typeof document === "undefined") return;
  const style = document.documentElement.style;
  if (normalizeHexColor(color) === defaultAccentColor) {
    for (const name of accentVariableNames) style.removeProperty(name);
    return;
  }
  for (const [name, value] of Object.entries(accentVariables(color, theme))) style.setProperty(name, value);
}
