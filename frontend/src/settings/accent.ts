// What the accent tab shows of a stored colour, and what a hex entry commits.
import { accentPresets, defaultAccentColor, normalizeHexColor, type AccentPreset } from "../styles/accent";

/** The colour in force: a stored text that is no hex colour shows as the default. */
export function currentAccent(stored: string): string {
  return normalizeHexColor(typeof stored === "string" ? stored : "") ?? defaultAccentColor;
}

export function presetOf(color: string): AccentPreset | undefined {
  return accentPresets.find((p) => p.hex === color);
}

/** The colour an entry commits, or null when the field must show its error. */
export function committedAccent(entry: string): string | null {
  return normalizeHexColor(entry);
}

export const invalidHexMessage = "Enter a valid hex color like #3b82f6";
