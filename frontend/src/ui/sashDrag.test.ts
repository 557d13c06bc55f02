import { describe, expect, it } from "vitest";
import { sidebarLimits, workbenchLimits } from "../layout/limits";
import { sashWidth } from "./sashDrag";

describe("sash drags", () => {
  it.each([
    ["sidebar 500 px right", "left", 232, 0, 500, sidebarLimits, 360],
    ["sidebar 500 px left", "left", 232, 600, 100, sidebarLimits, 200],
    ["sidebar 20 px right", "left", 232, 100, 120, sidebarLimits, 252],
    ["workbench 500 px right", "right", 500, 0, 500, workbenchLimits, 340],
    ["workbench 500 px left", "right", 500, 600, 100, workbenchLimits, 740],
    ["workbench 40 px left", "right", 500, 600, 560, workbenchLimits, 540],
  ] as const)("%s", (_, side, start, from, to, limits, expected) => {
    expect(sashWidth(side, start, from, to, limits.min, limits.max)).toBe(expected);
  });
});
