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
  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) =>
    startSashDrag(event, width, min, max, side, onWidth);
  return <div className="resize-sash" role="separator" aria-orientation="vertical" onPointerDown={onPointerDown} />;
}
