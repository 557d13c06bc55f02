import { describe, expect, it } from "vitest";
import { parkedHeight } from "./parking";

describe("parkedHeight", () => {
  it.each([
    // parked at, near, laid-out height -> parked at
    { was: null, near: true, height: 900, next: null, why: "near the viewport: drawn" },
    { was: 900, near: true, height: 900, next: null, why: "coming near: drawn again" },
    { was: null, near: false, height: 900, next: 900, why: "far away: parked at its height" },
    { was: 900, near: false, height: 0, next: 900, why: "parked: keeps the height it was parked with" },
    { was: 900, near: false, height: 1200, next: 900, why: "parked: a later look does not change its height" },
    { was: null, near: false, height: 0, next: null, why: "never laid out: nothing to stand in with" },
  ])("$why", ({ was, near, height, next }) => {
    expect(parkedHeight(was, { near, height })).toBe(next);
  });
});
