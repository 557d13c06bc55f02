// Where rows of a long list sit when all but a few are one line high, and which of them a
// viewer's scroll position needs drawn.

export const lineHeightPx = 19;

/** Rows of another height than one line, as [row, height], by row. */
export type TallRows = ReadonlyArray<readonly [number, number]>;

/** The top of `row`, from the top of the list. */
export function rowOffset(row: number, tall: TallRows): number {
  let extra = 0;
  for (const [r, h] of tall) {
    if (r >= row) break;
    extra += h - lineHeightPx;
  }
  return row * lineHeightPx + extra;
}

/** The row at height `y` of a list of `count` rows; heights past either end give the end row. */
export function rowAt(y: number, count: number, tall: TallRows): number {
  let extra = 0;
  for (const [r, h] of tall) {
    const top = r * lineHeightPx + extra;
    if (y < top) break;
    if (y < top + h) return Math.min(r, count - 1);
    extra += h - lineHeightPx;
  }
  return Math.max(0, Math.min(count - 1, Math.floor((y - extra) / lineHeightPx)));
}

export interface RangeRequest {
  /** The viewer's scroll position, from the top of the list. */
  top: number;
  /** The viewer's visible height. */
  height: number;
  count: number;
  tall: TallRows;
  /** Pixels drawn past each edge of the visible part. */
  overscan: number;
  /** Both ends move in steps of this many rows, so most scroll events change nothing. */
  step: number;
}

/** The rows to draw, `first` included and `last` not; an empty list draws none. */
export function drawnRange({ top, height, count, tall, overscan, step }: RangeRequest): {
  first: number;
  last: number;
} {
  if (count <= 0) return { first: 0, last: 0 };
  const from = rowAt(Math.max(0, top - overscan), count, tall);
  const to = rowAt(Math.max(0, top + height + overscan), count, tall) + 1;
  return { first: Math.floor(from / step) * step, last: Math.min(count, Math.ceil(to / step) * step) };
}

export interface RowSpan {
  first: number;
  last: number;
}

/**
 * The range to draw next on the way to `wanted`. Rows new to the page cost the frame that draws
 * them: a jump far away, or a tall viewer filled at once, would bring in more than one frame can
 * lay out. So past `budget` new rows, the drawn rows that meet the visible ones are kept and
 * grown by `budget` rows, visible rows first, below before above (a page starts at its top);
 * drawn rows away from the visible ones are dropped. The caller asks again until it gets
 * `wanted`.
 */
export function grownRange(drawn: RowSpan, wanted: RowSpan, visible: RowSpan, budget: number): RowSpan {
  const keptFirst = Math.max(drawn.first, wanted.first);
  const keptLast = Math.min(drawn.last, wanted.last);
  const kept = Math.max(0, keptLast - keptFirst);
  if (wanted.last - wanted.first - kept <= budget) return wanted;
  const view = { first: Math.max(visible.first, wanted.first), last: Math.min(visible.last, wanted.last) };
  let first: number;
  let last: number;
  if (kept > 0 && keptFirst <= view.last && keptLast >= view.first) {
    first = keptFirst;
    last = keptLast;
  } else {
    first = last = view.first;
  }
  let left = budget;
  const down = (to: number) => {
    const n = Math.min(left, Math.max(0, to - last));
    last += n;
    left -= n;
  };
  const up = (to: number) => {
    const n = Math.min(left, Math.max(0, first - to));
    first -= n;
    left -= n;
  };
  down(view.last);
  up(view.first);
  down(wanted.last);
  up(wanted.first);
  return { first, last };
}
