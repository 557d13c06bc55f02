import { describe, expect, it } from "vitest";
import { drawnRange, lineHeightPx as h, rowAt, rowOffset, type TallRows } from "./rows";

// Row 3 is a 33 px hunk header and row 10 holds a comment (60 px): every row after them sits lower.
const tall: TallRows = [
  [3, 33],
  [10, 60],
];

describe("row offsets with a few tall rows", () => {
  it("places rows before, on and after the tall ones", () => {
    const cases: [number, number][] = [
      [0, 0],
      [3, 3 * h],
      [4, 3 * h + 33],
      [10, 9 * h + 33],
      [11, 9 * h + 33 + 60],
      [100, 98 * h + 33 + 60],
    ];
    for (const [row, top] of cases) expect(rowOffset(row, tall), `row ${row}`).toBe(top);
    expect(rowOffset(5, [])).toBe(5 * h);
  });

  it("finds the row at a height, inside a tall row too, and clamps past either end", () => {
    const count = 50;
    const cases: [number, number][] = [
      [0, 0],
      [h - 1, 0],
      [3 * h, 3],
      [3 * h + 32, 3],
      [3 * h + 33, 4],
      [9 * h + 33 + 59, 10],
      [9 * h + 33 + 60, 11],
      [-40, 0],
      [1e6, count - 1],
    ];
    for (const [y, row] of cases) expect(rowAt(y, count, tall), `y ${y}`).toBe(row);
    // rowAt and rowOffset agree at every row's top
    for (let r = 0; r < count; r++) expect(rowAt(rowOffset(r, tall), count, tall)).toBe(r);
  });

  it("answers the last row for a tall row past the end of a shortened list", () => {
    expect(rowAt(10 * h + 33, 8, tall)).toBe(7);
  });
});

describe("the drawn range", () => {
  const base = { count: 10_000, tall: [] as TallRows, overscan: 100, step: 8 };

  it("covers the visible rows and the overscan, in whole steps, within the list", () => {
    const cases = [
      { top: 0, height: 400, want: { first: 0, last: 32 } },
      { top: 19 * 1000, height: 400, want: { first: 992, last: 1032 } },
      { top: 19 * 9990, height: 400, want: { first: 9984, last: 10_000 } },
    ];
    for (const c of cases) {
      const got = drawnRange({ ...base, top: c.top, height: c.height });
      expect(got, `top ${c.top}`).toEqual(c.want);
      const visibleFirst = Math.floor(c.top / h);
      const visibleLast = Math.min(base.count, Math.ceil((c.top + c.height) / h));
      expect(got.first).toBeLessThanOrEqual(visibleFirst);
      expect(got.last).toBeGreaterThanOrEqual(visibleLast);
      expect(got.first % base.step).toBe(0);
    }
  });

  it("stays put for a scroll within a step, and draws nothing of an empty list", () => {
    const top = 496 * h + base.overscan;
    const a = drawnRange({ ...base, top, height: 400 });
    const b = drawnRange({ ...base, top: top + 5, height: 400 });
    expect(a).toEqual({ first: 496, last: 528 });
    expect(b).toEqual(a);
    expect(drawnRange({ ...base, count: 0, top: 0, height: 400 })).toEqual({ first: 0, last: 0 });
  });

  it("reaches the rows below tall ones by their real place", () => {
    // Scrolled to just past the comment row: without the tall rows the range would start 3 rows early.
    const top = 9 * h + 33 + 60 + 40 * h;
    const got = drawnRange({ ...base, count: 200, tall, overscan: 0, step: 1, top, height: 5 * h });
    expect(got).toEqual({ first: 51, last: 57 });
  });
});
