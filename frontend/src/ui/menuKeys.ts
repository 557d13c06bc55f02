// Menus and pop-overs by keys, as desktop menus behave: Up and Down move between the items
// (round from the last to the first), Home and End go to the first and the last, Enter and Space
// act (the items are buttons), and when the panel closes the keyboard goes back to the control
// that opened it. A menu opened from the keyboard starts on its first item, one opened by the
// pointer leaves focus where it was.

const itemSelector = "button:not(:disabled), [role=menuitem]:not([aria-disabled='true']), input:not(:disabled)";

function itemsOf(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(itemSelector)].filter((el) => el.getClientRects().length > 0);
}

const inTextField = (el: EventTarget | null) =>
  el instanceof HTMLInputElement ||
  el instanceof HTMLTextAreaElement ||
  (el instanceof HTMLElement && el.isContentEditable);

/** Moves focus inside `panel` for an arrow, Home or End; true when the key was taken. */
export function moveInMenu(panel: HTMLElement, event: KeyboardEvent): boolean {
  const { key } = event;
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  if (key !== "ArrowDown" && key !== "ArrowUp" && key !== "Home" && key !== "End") return false;
  // Home and End in a filter field move its caret.
  if ((key === "Home" || key === "End") && inTextField(event.target)) return false;
  const items = itemsOf(panel);
  if (items.length === 0) return false;
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (key === "Home") next = 0;
  else if (key === "End") next = items.length - 1;
  else if (key === "ArrowDown") next = at < 0 ? 0 : (at + 1) % items.length;
  else next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  items[next]?.focus({ focusVisible: true } as FocusOptions);
  return true;
}

/** Focuses the panel's first item (a menu opened from the keyboard). */
export function focusFirstItem(panel: HTMLElement): void {
  itemsOf(panel)[0]?.focus({ focusVisible: true } as FocusOptions);
}

/** Whether `el` was reached from the keyboard: a menu it opens starts on its first item. */
export const keyboardFocused = (el: Element | null): boolean => {
  try {
    return el instanceof HTMLElement && el.matches(":focus-visible");
  } catch {
    return false;
  }
};

/**
 * Gives focus back to `opener` as a panel closes, when the focus was in the panel or fell to
 * the page's body with it; a field the user focused meanwhile keeps it. `panel` is read before
 * it leaves the document.
 */
export function returnFocus(panel: HTMLElement | null, opener: HTMLElement | null, fallback?: () => void): void {
  const now = document.activeElement;
  const lost = !now || now === document.body || (panel !== null && panel.contains(now));
  if (!lost) return;
  const byKeys = panel !== null && now !== null && panel.contains(now);
  if (opener?.isConnected) opener.focus({ focusVisible: byKeys } as FocusOptions);
  else fallback?.();
}
