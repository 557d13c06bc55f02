import { describe, expect, it } from "vitest";
import type { Session } from "../model/types";
import type { SidebarGroup } from "./groups";
import {
  groupGap,
  headingHeight,
  layoutBlocks,
  listPaddingTop,
  poolSize,
  rowsInSpan,
  spanAt,
  type WindowShape,
} from "./listWindow";

const rows = (n: number, prefix: string) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }) as Session);
const group = (id: string, n: number, collapsed = false): SidebarGroup => ({
  id,
  name: id,
  kind: "local",
  foldable: true,
  collapsed,
  sessions: rows(n, id),
});
const shape: WindowShape = { overscan: 100, step: 40 };
const rowHeight = 31;

describe("layoutBlocks", () => {
  it("puts each block's rows under its heading, folded groups taking no row height", () => {
    const blocks = layoutBlocks(rows(2, "p"), [group("a", 3, true), group("b", 4)], rowHeight);
    expect(blocks.map((b) => [b.id, b.rowsTop])).toEqual([
      ["pinned", listPaddingTop + headingHeight],
      ["a", listPaddingTop + headingHeight + 2 * rowHeight + groupGap + headingHeight],
      ["b", listPaddingTop + 2 * (headingHeight + groupGap) + 2 * rowHeight + headingHeight],
    ]);
    expect(layoutBlocks([], [group("a", 1)], rowHeight).map((b) => b.id)).toEqual(["a"]);
  });
});

describe("rowsInSpan", () => {
  const [pinned, big, folded, last] = layoutBlocks(
    rows(3, "p"),
    [group("big", 500), group("folded", 50, true), group("last", 20)],
    rowHeight,
  );
  it.each([
    ["the top of the list", 0, 600, pinned, { first: 0, last: 3 }],
    ["the top of the list", 0, 600, big, { first: 0, last: Math.ceil((600 + 40 + 100 - big.rowsTop) / rowHeight) }],
    ["the top of the list", 0, 600, last, { first: 0, last: 0 }],
    ["the middle of a long group", 6200, 600, pinned, { first: 3, last: 3 }],
    [
      "the middle of a long group",
      6200,
      600,
      big,
      {
        first: Math.floor((6200 - 100 - big.rowsTop) / rowHeight),
        last: Math.ceil((6200 + 740 - big.rowsTop) / rowHeight),
      },
    ],
    ["a folded group in view", folded.rowsTop, 600, folded, { first: 0, last: 0 }],
    ["the end of the list", last.rowsTop + 20 * rowHeight - 600, 600, last, { first: 0, last: 20 }],
    ["the end of the list", last.rowsTop + 20 * rowHeight - 600, 600, pinned, { first: 3, last: 3 }],
  ])("at %s", (_what, scrollTop, height, block, expected) => {
    expect(rowsInSpan(block, spanAt(scrollTop, height, shape), rowHeight, shape)).toEqual(expected);
  });

  it("snaps the drawn part to a step, so scrolls within a step keep it", () => {
    expect(spanAt(0, 500, shape)).toEqual({ top: 0, height: 500 });
    expect(spanAt(39.5, 500, shape)).toEqual({ top: 0, height: 500 });
    expect(spanAt(40, 500, shape)).toEqual({ top: 40, height: 500 });
    expect(spanAt(-12, 500, shape)).toEqual({ top: 0, height: 500 }); // elastic overscroll
  });

  // Walks every scroll position of three window shapes: tens of thousands of checks, which
  // take longer than the default five seconds on a busy machine.
  it("draws every visible row at any scroll position, each on an element of its own", { timeout: 30_000 }, () => {
    const blocks = layoutBlocks(
      rows(3, "p"),
      [group("a", 700), group("b", 1), group("c", 0), group("d", 40, true), group("e", 300)],
      rowHeight,
    );
    const end = blocks.at(-1)!.rowsTop + 300 * rowHeight;
    for (const [height, step, overscan] of [
      [575, 40, 100],
      [300, 124, 320],
      [1000, 31, 0],
    ]) {
      const s = { step, overscan };
      for (let scrollTop = 0; scrollTop < end; scrollTop += 23) {
        const span = spanAt(scrollTop, height, s);
        const pool = poolSize(span, rowHeight, s);
        for (const block of blocks) {
          const { first, last } = rowsInSpan(block, span, rowHeight, s);
          const keys = new Set<number>();
          for (let i = first; i < last; i++) keys.add(i % pool);
          expect(keys.size).toBe(last - first);
          if (block.collapsed) continue;
          // every row that meets the visible part is drawn
          for (let i = 0; i < block.sessions.length; i++) {
            const y = block.rowsTop + i * rowHeight;
            if (y + rowHeight > scrollTop && y < scrollTop + height)
              expect(i >= first && i < last, `row ${i} of ${block.id} at ${scrollTop}`).toBe(true);
          }
        }
      }
    }
  });
});
