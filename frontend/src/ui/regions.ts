// The window's regions, which F6 and Shift+F6 step between as desktop programs do: the sidebar,
// the main view (the conversation, or the new-session or computers view), the composer and the
// workbench pane. Tab alone goes round every control of the window, and the composer keeps Tab
// and Shift+Tab for its own changes while it is empty; these keys are the way out of anywhere.
//
// Each region remembers the control that last had focus in it and gives it focus again when
// stepped into; the first time, or when that control has gone, it gives focus to the control a
// user most likely wants there (the open session's row, the picked workspace, the prompt box).
import { tabStops } from "./focusTrap";

export type RegionName = "sidebar" | "main" | "composer" | "workbench";

interface Region {
  name: RegionName;
  root: string;
  /** Where focus goes in a region entered the first time, before its first Tab stop. */
  preferred: readonly string[];
}

/** In the window's order, which F6 follows. */
const regions: readonly Region[] = [
  { name: "sidebar", root: ".frim-sidebar", preferred: [".session-row.selected"] },
  {
    // the view in the main frame with what heads it: the session's header and conversation, the
    // new-session view (but its composer) or the computers view
    name: "main",
    root: ".windows-content-frame",
    preferred: [".timeline-scroll", "[role=group][aria-label=Workspace] [aria-pressed=true]"],
  },
  { name: "composer", root: ".composer-container", preferred: ["textarea"] },
  { name: "workbench", root: ".preview-pane", preferred: [".preview-mode-btn.active"] },
];

// The composer and the workbench stand inside the main frame: a control's region is the
// innermost one around it.
const innermostFirst = ["composer", "workbench", "sidebar", "main"].map((name) =>
  regions.find((r) => r.name === name)!,
);

const lastFocused = new Map<RegionName, HTMLElement>();

function rootOf(region: Region): HTMLElement | null {
  return document.querySelector<HTMLElement>(region.root);
}

/** The region `el` stands in, if any. */
export function regionOf(el: Element | null): RegionName | null {
  if (!el) return null;
  for (const region of innermostFirst) {
    const root = rootOf(region);
    if (root?.contains(el)) return region.name;
  }
  return null;
}

/** Whether a modal window holds the keyboard: the regions then stay where they are. */
function modalOpen(): boolean {
  return document.querySelector("[aria-modal=true]") !== null;
}

function usable(el: HTMLElement, root: HTMLElement): boolean {
  return (
    el.isConnected &&
    root.contains(el) &&
    !el.matches(":disabled") &&
    el.closest("[inert]") === null &&
    el.getClientRects().length > 0 &&
    regionOf(el) === regionOf(root)
  );
}

/** The element focus goes to in `region`, or null when the region is not shown. */
function targetIn(region: Region): HTMLElement | null {
  const root = rootOf(region);
  if (!root || root.getClientRects().length === 0) return null;
  const remembered = lastFocused.get(region.name);
  if (remembered && usable(remembered, root)) return remembered;
  for (const selector of region.preferred) {
    const preferred = root.querySelector<HTMLElement>(selector);
    if (preferred && usable(preferred, root)) return focusable(preferred);
  }
  return tabStops(root).find((el) => regionOf(el) === region.name) ?? focusable(root);
}

/**
 * A scrolled box of text (the conversation) takes the keyboard itself, so that the arrows and
 * Page Up/Down scroll it; it is still no Tab stop.
 */
function focusable(el: HTMLElement): HTMLElement {
  if (!el.hasAttribute("tabindex") && !el.matches("a[href], button, input, select, textarea")) el.tabIndex = -1;
  return el;
}

/**
 * Moves focus to the next region shown (`step` 1) or the previous one (-1), round the window.
 * From outside every region (the title bar, the session header), the next is the first region
 * after focus in the page's order. Does nothing while a modal window is open.
 */
export function moveFocusRegion(step: 1 | -1): boolean {
  if (modalOpen()) return false;
  const at = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const current = regionOf(at);
  const shown = regions.filter((r) => rootOf(r) !== null);
  if (shown.length === 0) return false;
  let index = current ? shown.findIndex((r) => r.name === current) : -1;
  if (index < 0) {
    // Not in a region: start from where focus stands in the page.
    const after = at && at !== document.body ? shown.findIndex((r) => follows(rootOf(r), at)) : 0;
    index = step === 1 ? (after < 0 ? shown.length : after) - 1 : after < 0 ? shown.length : after;
  }
  for (let tried = 1; tried <= shown.length; tried++) {
    const region = shown[(((index + step * tried) % shown.length) + shown.length) % shown.length];
    if (region.name === current) continue;
    const target = targetIn(region);
    if (!target) continue;
    // Reached from the keyboard: drawn with the focus ring.
    target.focus({ focusVisible: true } as FocusOptions);
    if (document.activeElement === target) return true;
  }
  return false;
}

/** Whether `el` comes after `at` in the page's order. */
function follows(el: Element | null, at: Element): boolean {
  return el !== null && (at.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
}

/** Remembers the control last focused in each region, until the returned function is called. */
export function rememberRegionFocus(): () => void {
  const onFocus = (event: FocusEvent) => {
    const el = event.target;
    if (!(el instanceof HTMLElement)) return;
    const region = regionOf(el);
    if (region) lastFocused.set(region, el);
  };
  document.addEventListener("focusin", onFocus);
  return () => {
    document.removeEventListener("focusin", onFocus);
    lastFocused.clear();
  };
}
