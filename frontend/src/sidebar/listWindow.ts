// Where every heading and row of the sidebar's list sits, and which rows are drawn for a
// scroll position. Pure, so the arithmetic the scrolled list depends on is tested without a DOM.
import type { Session } from "../model/types";
import type { SidebarGroup } from "./groups";

/** Heights the list is laid out by (sidebar.css fixes the heading heights to match). */
export const headingHeight = 27;
export const groupGap = 10;
export const listPaddingTop = 2;

export interface Block {
  id: string;
  heading: "pinned" | SidebarGroup;
  sessions: Session[];
  collapsed: boolean;
  /** Offset of the block's first row from the top of the scrolled content. */
  rowsTop: number;
}

export function layoutBlocks(pinned: Session[], groups: SidebarGroup[], rowHeight: number): Block[] {
  const blocks: Block[] = [];
  let y = listPaddingTop;
  const add = (id: string, heading: Block["heading"], sessions: Session[], collapsed: boolean) => {
    blocks.push({ id, heading, sessions, collapsed, rowsTop: y + headingHeight });
    y += headingHeight + (collapsed ? 0 : sessions.length * rowHeight) + groupGap;
  };
  if (pinned.length > 0) add("pinned", "pinned", pinned, false);
  for (const g of groups) add(g.id, g, g.sessions, g.collapsed);
  return blocks;
}

export interface WindowShape {
  /** Rows drawn beyond each edge of the visible part, so a fast scroll shows no blank. */
  overscan: number;
  /** The drawn part moves in steps of this many pixels: a scroll within a step redraws nothing. */
  step: number;
}

/** The part of the content drawn for a scroll position: `top` is snapped down to a step. */
export interface Span {
  top: number;
  height: number;
}

export function spanAt(scrollTop: number, height: number, shape: WindowShape): Span {
  return { top: Math.max(0, Math.floor(scrollTop / shape.step) * shape.step), height };
}

/**
 * How many row elements a block keeps: as many as the drawn part can hold. A row's element is
 * chosen by its index modulo this number, so a row scrolling in takes over the element of one
 * that scrolled out and only its text and attributes change.
 */
export function poolSize(span: Span, rowHeight: number, shape: WindowShape): number {
  return Math.ceil((span.height + shape.step + 2 * shape.overscan) / rowHeight) + 1;
}

/** The rows of a block inside the drawn part: indexes `first` to `last`, the last one excluded. */
export function rowsInSpan(
  block: Block,
  span: Span,
  rowHeight: number,
  shape: WindowShape,
): { first: number; last: number } {
  const count = block.sessions.length;
  if (block.collapsed || count === 0) return { first: 0, last: 0 };
  const from = span.top - shape.overscan;
  const to = span.top + shape.step + span.height + shape.overscan;
  const first = Math.min(count, Math.max(0, Math.floor((from - block.rowsTop) / rowHeight)));
  const last = Math.min(count, Math.max(first, Math.ceil((to - block.rowsTop) / rowHeight)));
  return { first, last };
}
