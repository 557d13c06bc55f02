import type { PointerEvent as ReactPointerEvent } from "react";
import { startSashDrag, type SashSide } from "./sashDrag";

export interface SashProps {
  side: SashSide;
  width: number;
  min: number;
  max: number;
  onWidth: (width: number) => void;
}

/** A vertical drag handle that resizes the pane on its `side` between `min` and `max`. */
export function Sash({ side, width, min, max, onWidth }: SashProps) {
  // A drag starts from the width the pane is drawn at: in a narrow window that is less than the
  // width it wants, and a drag from the wanted width would move nothing until it passed the gap.
  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    const pane = side === "left" ? event.currentTarget.previousElementSibling : event.currentTarget.nextElementSibling;
    const drawn = pane ? Math.round(pane.getBoundingClientRect().width) : 0;
    startSashDrag(event, drawn > 0 ? Math.min(width, drawn) : width, min, max, side, onWidth);
  };
  return <div className="resize-sash" role="separator" aria-orientation="vertical" onPointerDown={onPointerDown} />;
}
