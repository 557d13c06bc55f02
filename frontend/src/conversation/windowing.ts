// Which messages of a long timeline are in the document. Only those near the viewport are
// drawn; the rest are stood in for by two spacers whose heights are the messages' last
// measured heights (or an estimate for one never drawn), so the scroll height and the
// scrollbar stay what they would be with everything drawn.
import type { Message } from "../model/types";

/** Space between two messages of the timeline (px), part of the lower message's slot. */
export const messageGapPx = 16;

/** Drawn beyond the viewport on each side (px), so a scroll shows drawn messages at once. */
export const overscanPx = 1200;

/**
 * A guess at a message's slot height before it has been drawn: roughly a line per line of
 * text and a row per step. A wrong guess only moves the scrollbar until the message is drawn.
 */
export function estimateHeight(message: Message): number {
  if (message.role === "user") return 44 + 20 * Math.min(20, Math.ceil(message.content.length / 80));
  let lines = 0;
  let from = 0;
  const text = message.content;
  for (let i = text.indexOf("\n"); i !== -1 && lines < 5000; i = text.indexOf("\n", i + 1)) {
    lines += 1 + Math.floor((i - from) / 100);
    from = i + 1;
  }
  if (text.length > 0) lines += 1 + Math.floor((text.length - from) / 100);
  const steps = message.steps?.length ?? 0;
  return 40 + lines * 22 + steps * 30;
}

export interface WindowRange {
  /** First drawn message. */
  start: number;
  /** One past the last drawn message. */
  end: number;
  /** Height of the messages before `start`. */
  before: number;
  /** Height of the messages from `end` on. */
  after: number;
}

/**
 * The messages whose slots meet [top - overscan, top + height + overscan]; `slot(i)` is the
 * height of message i's slot (measured or estimated, its gap included).
 */
export function windowRange(
  count: number,
  slot: (i: number) => number,
  top: number,
  height: number,
  overscan = overscanPx,
): WindowRange {
  // A viewport past the end (the list got shorter, or the guesses were too tall) sees the end.
  let total = 0;
  for (let i = 0; i < count; i++) total += slot(i);
  top = Math.min(top, Math.max(0, total - height));
  const from = top - overscan;
  const to = top + height + overscan;
  let y = 0;
  let start = 0;
  while (start < count && y + slot(start) <= from) y += slot(start++);
  const before = y;
  let end = start;
  while (end < count && y < to) y += slot(end++);
  let after = 0;
  for (let i = end; i < count; i++) after += slot(i);
  return { start, end, before, after };
}

export function sameRange(a: WindowRange, b: WindowRange): boolean {
  return a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
}
