// Design Mode targets: where a click lands, in whole percentages of the page it was made on.

export interface PendingDesignPin {
  id: string;
  label: string;
  x: number;
  y: number;
}

export interface PinBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

// A click on the overlay's very edge can land a fraction outside its box.
const percent = (offset: number, size: number) =>
  size > 0 ? Math.min(100, Math.max(0, Math.round((offset / size) * 100))) : 0;

/** The pin of a click at client point (cx, cy) on a live page titled `title`. */
export function pinFromClick(cx: number, cy: number, box: PinBox, title: string): PendingDesignPin {
  const x = percent(cx - box.left, box.width);
  const y = percent(cy - box.top, box.height);
  return { id: `pin-${x}-${y}`, label: `${title} (${x}%, ${y}%)`, x, y };
}

/** The built-in page's fixed targets. */
export const gatewayTargets = {
  latency: { id: "card-latency", label: "P99 Auth Latency Card", x: 25, y: 40 },
  fallback: { id: "card-fallback", label: "REST Fallback Traffic Card", x: 25, y: 40 },
  cutover: { id: "btn-cutover", label: "Verify AuthService CTA", x: 18, y: 78 },
} as const satisfies Record<string, PendingDesignPin>;
