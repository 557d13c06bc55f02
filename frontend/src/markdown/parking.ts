// A long answer's groups of blocks far from the viewport give up their boxes. The engine keeps a
// laid-out box, its lines and its shaped glyphs for every element drawn, several times the
// text's own size (over a hundred megabytes for a 20,000-line answer), whether it is on screen
// or not. A parked group is not drawn: it stands in for its blocks at the height it had, so the
// scroll height and everything around stay as they were, and it is drawn again before it comes
// near the viewport. A group whose blocks are all markup also gives up its elements while parked
// (the engine keeps each element, its text and its style whether drawn or not: about a third
// of what a 20,000-line answer costs the page), and they are written anew from its blocks.
import { useLayoutEffect, useRef, type RefObject } from "react";
import type { Block } from "./blocks";
import { blockHtml } from "./markup";

/** A group this far beyond the viewport (px) is parked; nearer than this it is drawn. */
export const parkingMarginPx = 2000;

/** The last groups of a view, which a growing answer may still change, are never parked. */
export const unparkedTailGroups = 2;

export interface GroupSight {
  /** Within the margin around the viewport. */
  near: boolean;
  /** Its height when last laid out (px). */
  height: number;
}

/**
 * The height a group is parked at after a look at it, or null when it is drawn: a group that
 * comes near is drawn, one far away is parked at the height it was laid out with (and stays at
 * the height it was parked with), and one never laid out (no height) is left drawn.
 */
export function parkedHeight(parkedAt: number | null, sight: GroupSight): number | null {
  if (sight.near) return null;
  if (parkedAt !== null) return parkedAt;
  return sight.height > 0 ? sight.height : null;
}

function scrollParent(element: Element): Element | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

interface Watched {
  blocks: readonly Block[];
  parkedAt: number | null;
}

interface Parking {
  watched: Map<Element, Watched>;
  intersections: IntersectionObserver | null;
  resizes: ResizeObserver | null;
  /** The view's width when its groups were last looked at (-1: not yet known). */
  width: number;
}

/**
 * Parks the groups (the children of `body`, one for each list of `groups`) while they are far
 * from the viewport of the view's scrolling box. The engine says where they are after its own
 * layout (an intersection observer), so no layout is forced here. A group is looked at only once
 * its blocks are final; one whose blocks change, or a width change of the view (which changes
 * every height), draws it again and looks anew.
 */
export function useParkedGroups(body: RefObject<HTMLElement | null>, groups: readonly (readonly Block[])[]): void {
  const parking = useRef<Parking | null>(null);

  useLayoutEffect(() => {
    const state = (parking.current ??= { watched: new Map(), intersections: null, resizes: null, width: -1 });
    const el = body.current;
    const final = groups.length - unparkedTailGroups;
    if (!el || typeof IntersectionObserver === "undefined" || (final <= 0 && state.watched.size === 0)) return;
    const unwatch = (group: Element) => {
      state.intersections?.unobserve(group);
      state.watched.delete(group);
      unpark(group as HTMLElement);
    };
    if (!state.intersections) {
      const root = scrollParent(el);
      if (!root) return;
      state.intersections = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            const watched = state.watched.get(entry.target);
            if (!watched) continue;
            const next = parkedHeight(watched.parkedAt, {
              near: entry.isIntersecting,
              height: entry.boundingClientRect.height,
            });
            if (next === watched.parkedAt) continue;
            watched.parkedAt = next;
            if (next === null) unpark(entry.target as HTMLElement);
            else park(entry.target as HTMLElement, next, watched.blocks);
          }
        },
        { root, rootMargin: `${parkingMarginPx}px 0px` },
      );
      if (typeof ResizeObserver !== "undefined") {
        state.resizes = new ResizeObserver((entries) => {
          const width = entries[entries.length - 1].contentRect.width;
          if (width === state.width) return;
          const first = state.width < 0;
          state.width = width;
          if (first) return;
          // every height changes with the width: draw all again and look anew after the layout
          for (const [group, watched] of [...state.watched]) {
            unwatch(group);
            state.watched.set(group, { blocks: watched.blocks, parkedAt: null });
            state.intersections?.observe(group);
          }
        });
        state.resizes.observe(el);
      }
    }
    const children = el.children;
    let found = 0;
    for (let i = 0; i < children.length; i++) {
      const group = children[i];
      const watched = state.watched.get(group);
      if (watched && i < final && groups[i] === watched.blocks) {
        found++;
        continue;
      }
      if (watched) unwatch(group);
      if (i < final) {
        state.watched.set(group, { blocks: groups[i], parkedAt: null });
        state.intersections.observe(group);
        found++;
      }
    }
    // groups gone from the view (its text was replaced by a shorter one)
    if (found < state.watched.size)
      for (const group of [...state.watched.keys()]) if (group.parentElement !== el) unwatch(group);
  });

  useLayoutEffect(
    () => () => {
      const state = parking.current;
      parking.current = null;
      state?.intersections?.disconnect();
      state?.resizes?.disconnect();
      // Groups that stay in the page (the view's effects run again on the same elements, as in
      // strict mode) are drawn and looked at anew; groups on their way out of the page are left
      // as they are: writing a long answer's parked groups again just before they go held the
      // page for over 100 ms when the answer left the drawn part of the conversation.
      const groups = [...(state?.watched.keys() ?? [])];
      if (groups.length > 0)
        queueMicrotask(() => {
          for (const group of groups) if (group.isConnected) unpark(group as HTMLElement);
        });
    },
    [],
  );
}

/** Parked groups without their elements, and the blocks to write them anew from. */
const emptied = new WeakMap<Element, readonly Block[]>();

function park(group: HTMLElement, height: number, blocks: readonly Block[]): void {
  group.style.height = `${height}px`;
  group.classList.add("md-parked");
  // Elements drawn by components belong to React and stay; markup is the group's own.
  const allMarkup = group.children.length === blocks.length && Number(group.dataset.markup) === blocks.length;
  if (allMarkup && blocks.length > 0) {
    emptied.set(group, blocks);
    group.replaceChildren();
  }
}

/** Writes a parked group's elements again if it gave them up (it stays parked). */
export function refillParked(group: Element): void {
  const blocks = emptied.get(group);
  if (!blocks) return;
  emptied.delete(group);
  group.insertAdjacentHTML("beforeend", blocks.map(blockHtml).join(""));
}

function unpark(group: HTMLElement): void {
  if (!group.classList.contains("md-parked")) return;
  refillParked(group);
  group.classList.remove("md-parked");
  group.style.height = "";
}
