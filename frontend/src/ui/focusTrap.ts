// Keeps the keyboard inside one element (an open modal window) until released.
//
// Tab between controls is left to the engine, whose order is the page's own; the trap steps in
// only where that order would leave the element: Tab on its last stop, Shift+Tab on its first, or
// on the element itself or a control outside the Tab order with no stop beyond it. Focus that
// lands outside (a click, a script) is brought back to the control that last had it, and when that
// control is removed while focused, focus rests on the element itself, so that the key pressed
// next never acts on a control the user did not choose.
//
// Traps stack: one made while another holds (the palette over the settings) pauses it until
// released, then the one below holds again.

const candidates =
  "a[href],button,input:not([type=hidden]),select,textarea,iframe,summary,[contenteditable]:not([contenteditable=false]),[tabindex]";

/** Whether Tab can stop on `el`, by the engine's rules: in the order, enabled, not inert, drawn. */
function isStop(el: HTMLElement): boolean {
  if (el.tabIndex < 0 || el.matches(":disabled") || el.closest("[inert]")) return false;
  if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === "hidden") return false;
  // One stop per radio group: its checked button, or its first while none is.
  if (el instanceof HTMLInputElement && el.type === "radio" && el.name && !el.checked) {
    const group = [...(el.form ?? document).querySelectorAll<HTMLInputElement>("input[type=radio]")].filter(
      (r) => r.name === el.name,
    );
    return !group.some((r) => r.checked) && group[0] === el;
  }
  return true;
}

/** The element's Tab stops in the engine's order: positive tab indexes first, then the document's. */
export function tabStops(root: HTMLElement): HTMLElement[] {
  const stops = [...root.querySelectorAll<HTMLElement>(candidates)].filter(isStop);
  return stops
    .filter((el) => el.tabIndex > 0)
    .sort((a, b) => a.tabIndex - b.tabIndex)
    .concat(stops.filter((el) => el.tabIndex === 0));
}

interface Trap {
  root: HTMLElement;
  last: HTMLElement | null;
}

const traps: Trap[] = [];
const top = () => traps[traps.length - 1];

/** Where focus goes when it has nowhere better: the element's first stop, else the element. */
const home = (root: HTMLElement) => tabStops(root)[0] ?? root;

function onKeyDown(event: KeyboardEvent) {
  const trap = top();
  if (!trap || event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
  const stops = tabStops(trap.root);
  const at = document.activeElement as HTMLElement | null;
  const back = event.shiftKey;
  // Where the engine's order would leave the element, Tab comes round to its other end.
  const edge = back ? stops[0] : stops[stops.length - 1];
  const round = back ? stops[stops.length - 1] : stops[0];
  let to: HTMLElement | null = null;
  if (!stops.length) to = trap.root;
  else if (!at || !trap.root.contains(at) || at === trap.root) to = round;
  else if (stops.includes(at)) {
    if (at === edge) to = round;
  } else {
    // A control outside the Tab order (clicked, or given focus by script): the engine goes on
    // to the stop after it, if there is one inside.
    const beyond = stops.some((el) => {
      const after = at.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING;
      return back ? !after : after;
    });
    if (!beyond) to = round;
  }
  if (!to) return;
  event.preventDefault();
  to.focus();
}

function onFocusIn(event: FocusEvent) {
  const trap = top();
  const target = event.target;
  if (!trap || !(target instanceof Node)) return;
  if (trap.root.contains(target)) {
    trap.last = target as HTMLElement;
    return;
  }
  event.stopImmediatePropagation();
  (trap.last?.isConnected && trap.root.contains(trap.last) ? trap.last : home(trap.root)).focus();
}

/**
 * Traps focus in `root` and takes it there: it stays on a control inside that already has it (an
 * autofocused field), else goes to the first stop, else to `root`. Returns the release.
 */
export function trapFocus(root: HTMLElement): () => void {
  const trap: Trap = { root, last: null };
  if (!traps.length) {
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("focusin", onFocusIn, true);
  }
  traps.push(trap);
  const now = document.activeElement;
  if (now instanceof HTMLElement && root.contains(now)) trap.last = now;
  else home(root).focus();

  // The engine moves focus nowhere when the focused control is removed: it just falls to the body.
  const observer = new MutationObserver(() => {
    if (trap === top() && trap.last && !trap.last.isConnected) {
      const now = document.activeElement;
      if (!now || now === document.body) root.focus();
    }
  });
  observer.observe(root, { childList: true, subtree: true });

  return () => {
    observer.disconnect();
    const at = traps.indexOf(trap);
    if (at >= 0) traps.splice(at, 1);
    if (!traps.length) {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("focusin", onFocusIn, true);
    }
  };
}
