import { describe, expect, it } from "vitest";
import { drawnRange, grownRange, lineHeightPx as h, rowAt, rowOffset, type RowSpan, type TallRows } from "./rows";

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

describe("growing the drawn range a frame at a time", () => {
  const span = (first: number, last: number): RowSpan => ({ first, last });

  it("brings in at most the budget of new rows, visible ones first", () => {
    const cases = [
      // what is drawn, what is wanted, what is visible -> what is drawn next (budget 10)
      { name: "within budget", drawn: span(0, 24), wanted: span(8, 30), visible: span(14, 24), next: span(8, 30) },
      {
        name: "first fill below the drawn top",
        drawn: span(0, 5),
        wanted: span(0, 40),
        visible: span(0, 30),
        next: span(0, 15),
      },
      {
        name: "jump far away starts at the visible top",
        drawn: span(0, 40),
        wanted: span(980, 1040),
        visible: span(995, 1025),
        next: span(995, 1005),
      },
      {
        name: "visible rows below, then above",
        drawn: span(100, 120),
        wanted: span(80, 150),
        visible: span(95, 125),
        next: span(95, 125),
      },
      {
        name: "drawn rows away from the visible ones are dropped",
        drawn: span(80, 90),
        wanted: span(80, 160),
        visible: span(120, 140),
        next: span(120, 130),
      },
    ];
    for (const c of cases) {
      const next = grownRange(c.drawn, c.wanted, c.visible, 10);
      expect(next, c.name).toEqual(c.next);
      const fresh =
        next.last - next.first - Math.max(0, Math.min(next.last, c.drawn.last) - Math.max(next.first, c.drawn.first));
      expect(fresh, c.name).toBeLessThanOrEqual(10);
    }
  });

  it("reaches the wanted range in a few steps from anywhere", () => {
    const wanted = span(4000, 4080);
    const visible = span(4020, 4060);
    for (const start of [span(0, 0), span(0, 48), span(3990, 4030), span(4070, 4100), span(9000, 9056)]) {
      let drawn = start;
      let steps = 0;
      while (drawn.first !== wanted.first || drawn.last !== wanted.last) {
        const next = grownRange(drawn, wanted, visible, 32);
        expect(next.first).toBeGreaterThanOrEqual(wanted.first);
        expect(next.last).toBeLessThanOrEqual(wanted.last);
        drawn = next;
        expect(++steps, JSON.stringify(start)).toBeLessThanOrEqual(3);
      }
      // the first step already draws the top visible row
      const first = grownRange(start, wanted, visible, 32);
      expect(first.first <= visible.first && first.last > visible.first, JSON.stringify(start)).toBe(true);
    }
  });
});
