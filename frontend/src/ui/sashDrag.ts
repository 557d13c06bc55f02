import type { PointerEvent as ReactPointerEvent } from "react";

export type SashSide = "left" | "right";

export function clampWidth(width: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, width));
}

/** The width while dragging: a left pane grows to the right, a right pane grows to the left. */
export function sashWidth(
  side: SashSide,
  startWidth: number,
  startX: number,
  currentX: number,
  min: number,
  max: number,
): number {
  const delta = side === "left" ? currentX - startX : startX - currentX;
  return clampWidth(startWidth + delta, min, max);
}

/**
 * Follows the pointer from a press on a sash until the button is released anywhere in the
 * window. The sash carries the "dragging" mark meanwhile.
 */
export function startSashDrag(
  event: ReactPointerEvent<HTMLElement>,
  width: number,
  min: number,
  max: number,
  side: SashSide,
  setWidth: (width: number) => void,
): void {
  event.preventDefault();
  const startX = event.clientX;
  const sash = event.currentTarget;
  sash.classList.add("dragging");
  const move = (e: PointerEvent) => setWidth(sashWidth(side, width, startX, e.clientX, min, max));
  const up = () => {
    sash.classList.remove("dragging");
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    window.removeEventListener("pointercancel", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
  window.addEventListener("pointercancel", up);
}
