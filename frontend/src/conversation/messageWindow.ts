// Which messages of a long conversation are drawn: those near the viewport, with spacers for
// the rest, measured as they change size.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import type { Message } from "../model/types";
import { estimateHeight, messageGapPx, windowRange } from "./windowing";

export interface Viewport {
  top: number;
  height: number;
}

/** Scroll positions this close count as one, so a scroll draws again only every so often. */
const viewportStepPx = 200;

/** The viewport as the window of drawn messages sees it; the same object for a small scroll. */
export function viewportOf(el: HTMLElement): (v: Viewport) => Viewport {
  const top = Math.floor(el.scrollTop / viewportStepPx) * viewportStepPx;
  const height = el.clientHeight + viewportStepPx;
  return (v) => (v.top === top && v.height === height ? v : { top, height });
}

export function scrollBy(el: HTMLElement, px: number) {
  el.scrollTop += px;
}

const estimates = new WeakMap<Message, number>();
function estimateOf(message: Message): number {
  let h = estimates.get(message);
  if (h === undefined) estimates.set(message, (h = estimateHeight(message)));
  return h;
}

/**
 * The drawn messages and the spacers for the rest. Each drawn message's slot is measured as it
 * changes size; a change above the viewport moves the scroll position by as much, so what the
 * user is reading stays where it is (scroll anchoring is not in every engine, and is turned off
 * here so that no engine does it twice).
 */
export function useWindow(
  scroller: React.RefObject<HTMLDivElement | null>,
  messages: readonly Message[],
  viewport: Viewport,
  setViewport: (update: (v: Viewport) => Viewport) => void,
  markOwnScroll: (el: HTMLElement) => void,
  followGrowth: (el: HTMLElement) => void,
) {
  // Mutated by the observer, which then asks for a render: the heights are not state of
  // their own, since a change of one does not move anything drawn, only the window.
  const [heights] = useState(() => new Map<string, number>());
  const [, setMeasured] = useState(0);
  const latest = useLatest({ messages, setViewport });
  const observerRef = useRef<ResizeObserver | null>(null);

  const onResize = useCallback(
    (entries: ResizeObserverEntry[]) => {
      const el = scroller.current;
      if (!el) return;
      const box = el.getBoundingClientRect();
      const list = latest.current.messages;
      let shift = 0;
      let changed = false;
      for (const entry of entries) {
        const node = entry.target as HTMLElement;
        if (node === el) {
          changed = true;
          continue;
        }
        const id = node.dataset.slot;
        if (!id || !node.isConnected) continue;
        const h = node.getBoundingClientRect().height;
        const index = list.findIndex((m) => m.id === id);
        const was = heights.get(id) ?? (index >= 0 ? estimateOf(list[index]) + (index > 0 ? messageGapPx : 0) : h);
        if (h === was) continue;
        heights.set(id, h);
        changed = true;
        // wholly above the viewport before the change: what is in view moved by the difference
        if (node.getBoundingClientRect().bottom - (h - was) <= box.top) shift += h - was;
      }
      if (shift !== 0) {
        scrollBy(el, shift);
        // the timeline's own move, not the user's: it must not decide whether to follow
        markOwnScroll(el);
      }
      if (changed) {
        followGrowth(el);
        latest.current.setViewport(viewportOf(el));
        setMeasured((n) => n + 1);
      }
    },
    [heights, latest, scroller, markOwnScroll, followGrowth],
  );
  const observer = useCallback((): ResizeObserver | null => {
    if (typeof ResizeObserver === "undefined") return null;
    observerRef.current ??= new ResizeObserver(onResize);
    return observerRef.current;
  }, [onResize]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setViewport(viewportOf(el));
    observer()?.observe(el);
    return () => observer()?.unobserve(el);
  }, [observer, scroller, setViewport]);

  const observe = useCallback(
    (node: HTMLDivElement | null) => {
      const o = observer();
      if (!node || !o) return;
      o.observe(node);
      return () => o.unobserve(node);
    },
    [observer],
  );

  const slot = (i: number) => heights.get(messages[i].id) ?? estimateOf(messages[i]) + (i > 0 ? messageGapPx : 0);
  const range = windowRange(messages.length, slot, viewport.top, viewport.height);
  return { range, observe };
}

/** Keeps a callback's identity stable while always calling its latest version. */
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
