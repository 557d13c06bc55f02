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
export function drawnRange({ top, height, count, tall, overscan, step }: RangeRequest): { first: number; last: number } {
  if (count <= 0) return { first: 0, last: 0 };
  const from = rowAt(Math.max(0, top - overscan), count, tall);
  const to = rowAt(Math.max(0, top + height + overscan), count, tall) + 1;
  return { first: Math.floor(from / step) * step, last: Math.min(count, Math.ceil(to / step) * step) };
}
