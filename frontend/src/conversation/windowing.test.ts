import { describe, expect, it } from "vitest";
import type { Message } from "../model/types";
import { estimateHeight, windowRange } from "./windowing";

describe("windowRange", () => {
  const tens = (n: number) => (_: number) => n;
  it.each([
    // count, slot, top, height, overscan -> start, end, before, after
    ["empty", 0, tens(10), 0, 100, 0, { start: 0, end: 0, before: 0, after: 0 }],
    ["all fit", 5, tens(10), 0, 100, 0, { start: 0, end: 5, before: 0, after: 0 }],
    ["top of a long list", 100, tens(10), 0, 50, 0, { start: 0, end: 5, before: 0, after: 950 }],
    ["middle, slots cut by both edges", 100, tens(10), 455, 50, 0, { start: 45, end: 51, before: 450, after: 490 }],
    ["overscan on both sides", 100, tens(10), 500, 50, 100, { start: 40, end: 65, before: 400, after: 350 }],
    ["past the end shows the end", 100, tens(10), 5000, 50, 0, { start: 95, end: 100, before: 950, after: 0 }],
  ] as const)("%s", (_name, count, slot, top, height, overscan, expected) => {
    expect(windowRange(count, slot, top, height, overscan)).toEqual(expected);
  });

  it("uses each slot's own height", () => {
    const slots = [100, 5, 5, 5, 300, 5];
    const r = windowRange(slots.length, (i) => slots[i], 110, 10, 0);
    expect(r).toEqual({ start: 3, end: 5, before: 110, after: 5 });
    expect(r.before + slots.slice(r.start, r.end).reduce((a, b) => a + b, 0) + r.after).toBe(420);
  });
});

describe("estimateHeight", () => {
  const msg = (role: Message["role"], content: string, steps = 0): Message => ({
    id: "m",
    role,
    content,
    timestamp: "",
    steps: Array.from({ length: steps }, (_, i) => ({
      id: `s${i}`,
      title: "t",
      status: "done",
      expanded: false,
      tools: [],
    })),
  });
  it("grows with the lines of an answer and its steps, not with a short prompt's length", () => {
    const short = estimateHeight(msg("assistant", "one line"));
    const long = estimateHeight(msg("assistant", Array.from({ length: 500 }, () => "a line").join("\n")));
    expect(long).toBeGreaterThan(short + 400 * 20);
    expect(estimateHeight(msg("assistant", "x", 3))).toBeGreaterThan(estimateHeight(msg("assistant", "x")));
    expect(estimateHeight(msg("user", "hi"))).toBeLessThan(100);
  });
});
