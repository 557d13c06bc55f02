// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeEach, describe, expect, it } from "vitest";
import {
  accentPresets,
  accentVariableNames,
  accentVariables,
  applyAccent,
  contrastForeground,
  hexToRgb,
  isHexColor,
  mixColors,
  normalizeHexColor,
  relativeLuminance,
  rgbToHex,
} from "./accent";
import { applyAppearance } from "./appearance";

describe("colour maths", () => {
  it.each([
    ["#FFF", "#ffffff"],
    [" #3B82F6 ", "#3b82f6"],
    ["#abc", "#aabbcc"],
    ["3b82f6", null],
    ["#12345", null],
    ["#ggg", null],
    ["#1234567", null],
    ["", null],
  ])("normalizeHexColor(%j) = %j", (text, expected) => {
    expect(normalizeHexColor(text)).toBe(expected);
    expect(isHexColor(text)).toBe(expected !== null);
  });

  it("converts between hex and channels", () => {
    expect(hexToRgb("#3b82f6")).toEqual([59, 130, 246]);
    expect(hexToRgb("#F0A")).toEqual([255, 0, 170]);
    expect(rgbToHex(0.5, 254.5, 127.49)).toBe("#01ff7f");
    expect(rgbToHex(-20, 300, 16)).toBe("#00ff10");
  });

  it("mixes towards a second colour", () => {
    expect(mixColors("#ff5a00", "#000000", 0.14)).toBe("#db4d00");
    expect(mixColors("#ff5a00", "#000000", 0)).toBe("#ff5a00");
    expect(mixColors("#ff5a00", "#000000", 1)).toBe("#000000");
  });

  it("measures luminance and picks the stronger foreground", () => {
    expect(relativeLuminance("#000000")).toBe(0);
    expect(relativeLuminance("#ffffff")).toBeCloseTo(1, 10);
    // The switch lies near a luminance of 0.1791.
    expect(contrastForeground("#767676")).toBe("#000000");
    expect(contrastForeground("#757575")).toBe("#ffffff");
  });
});

describe("accentVariables", () => {
  it("derives Electric Blue for the dark theme", () => {
    expect(accentVariables("#3b82f6", "dark")).toStrictEqual({
      "--accent-fill": "#3b82f6",
      "--accent-fill-hover": "#3370d4",
      "--accent-fill-active": "#2c60b6",
      "--accent-fg": "#000000",
      "--accent-text": "#8db7fa",
      "--accent-bg-dim": "#111722",
      "--accent-dot": "#3b82f6",
      "--accent-dot-rgb": "59, 130, 246",
      "--border-focus": "#3b82f6",
    });
  });

  it("derives Electric Blue for the light theme", () => {
    expect(accentVariables("#3B82F6", "light")).toMatchObject({
      "--accent-fill-hover": "#3575dd",
      "--accent-fill-active": "#2c60b6",
      "--accent-text": "#295bac",
      "--accent-bg-dim": "#eff5fe",
    });
  });

  it("uses the light column for any theme other than dark", () => {
    expect(accentVariables("#3b82f6", "sepia")).toEqual(accentVariables("#3b82f6", "light"));
  });

  it("gives white text only to Crimson among the presets", () => {
    expect(accentPresets).toHaveLength(12);
    const white = accentPresets.filter((p) => accentVariables(p.hex, "dark")["--accent-fg"] === "#ffffff");
    expect(white.map((p) => p.name)).toEqual(["Crimson"]);
    for (const preset of accentPresets) {
      const vars = accentVariables(preset.hex, "light");
      expect(Object.keys(vars)).toEqual([...accentVariableNames]);
      expect(vars["--accent-fill"]).toBe(preset.hex);
    }
  });

  it("gives black text for the default orange in both themes, unlike the hand-tuned sheet", () => {
    expect(accentVariables("#ff5a00", "dark")["--accent-fg"]).toBe("#000000");
    expect(accentVariables("#ff5a00", "light")["--accent-fg"]).toBe("#000000");
  });

  it("falls back to the default colour for text that is not a colour", () => {
    expect(accentVariables("tomato", "dark")).toEqual(accentVariables("#ff5a00", "dark"));
  });
});

describe("applyAccent", () => {
  const root = () => document.documentElement.style;
  const inline = () => accentVariableNames.map((name) => root().getPropertyValue(name));
  beforeEach(() => (root().cssText = ""));

  it("writes all nine values for a custom colour and replaces them on a theme switch", () => {
    applyAccent("#3b82f6", "dark");
    expect(inline()).toEqual(Object.values(accentVariables("#3b82f6", "dark")));
    applyAccent("#3b82f6", "light");
    expect(inline()).toEqual(Object.values(accentVariables("#3b82f6", "light")));
  });

  it("clears the inline values for the default colour in any spelling", () => {
    applyAccent("#3b82f6", "dark");
    applyAccent(" #FF5A00", "light");
    expect(inline().every((v) => v === "")).toBe(true);
  });

  it("writes the default's formula values for a broken colour", () => {
    applyAccent("not-a-colour", "dark");
    expect(root().getPropertyValue("--accent-fill-hover")).toBe("#db4d00");
  });

  it("sets the root attributes from the settings", () => {
    applyAppearance({
      theme: "light",
      accentColor: "#e11d48",
      translucentSidebar: false,
      compactDensity: true,
      fontSize: 14,
    });
    const html = document.documentElement;
    expect([html.dataset.theme, html.dataset.translucentSidebar, html.dataset.compact]).toEqual([
      "light",
      "false",
      "true",
    ]);
    expect(html.style.getPropertyValue("--app-font-size")).toBe("14px");
    expect(html.style.getPropertyValue("--accent-fg")).toBe("#ffffff");
  });
});

describe("token sets", () => {
  const css = readFileSync(join(__dirname, "tokens.css"), "utf8");
  const block = (selector: string) => {
    const start = css.indexOf(selector);
    const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
    return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };

  it("declares the same tokens for both themes, accent tokens first", () => {
    const dark = block("[data-theme=dark] {");
    const light = block("[data-theme=light] {");
    expect(Object.keys(dark)).toEqual(Object.keys(light));
    expect(Object.keys(dark)).toHaveLength(62);
    expect(Object.keys(dark).slice(0, 9)).toEqual([...accentVariableNames]);
    expect([dark["--bg-page"], light["--bg-page"], dark["--accent-fg"], light["--accent-fg"]]).toEqual([
      "#060505",
      "#ffffff",
      "#000000",
      "#ffffff",
    ]);
  });
});
