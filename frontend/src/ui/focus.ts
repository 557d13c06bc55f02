// Where typing belongs when nothing else asks for it. The composer marks its text box as the
// focus home; whatever ends a step under the user's hands (a dialog whose opener is gone, a
// send, an approval) hands the keyboard back there, so the next typed line is never lost.
// A region marked as coming after the home (the approval card while a tool waits) is the next
// Tab stop from it, wherever it stands in the page.
// The marks are the attributes `data-focus-home` and `data-focus-after-home`.

function focusIn(selector: string): boolean {
  const found = document.querySelector<HTMLElement>(selector);
  if (!found) return false;
  const target = found.matches("button, input, textarea, select, [tabindex]")
    ? found
    : found.querySelector<HTMLElement>(
        "button:not(:disabled), input:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex='-1'])",
      );
  if (!target) return false;
  // Reached from the keyboard, so drawn with the focus ring: the engine draws none for a focus
  // moved by script during a key press unless asked.
  target.focus({ focusVisible: true } as FocusOptions);
  return document.activeElement === target;
}

/** Focuses the home field; false when there is none on the page. */
export function focusHome(): boolean {
  return focusIn("[data-focus-home]");
}

/** Whether a region after the home is shown (a tool waits for its answer). */
export function afterHomeShown(): boolean {
  return document.querySelector("[data-focus-after-home]") !== null;
}

/** Focuses the first control of the region after the home; false when none is shown. */
export function focusAfterHome(): boolean {
  return focusIn("[data-focus-after-home]");
}

/**
 * Focuses the element `selector` finds as soon as it is drawn (a view whose code is still on its
 * way comes a few frames later), unless the keyboard has moved elsewhere meanwhile.
 */
export function focusWhenShown(selector: string, deadlineMs = 3000): void {
  if (typeof document === "undefined") return;
  const start = document.activeElement;
  const until = performance.now() + deadlineMs;
  const attempt = () => {
    if (document.activeElement !== start && document.activeElement !== document.body) return;
    const found = document.querySelector<HTMLElement>(selector);
    if (found) {
      found.focus({ focusVisible: true } as FocusOptions);
      if (found instanceof HTMLInputElement) found.select();
      return;
    }
    if (performance.now() < until) requestAnimationFrame(attempt);
  };
  attempt();
}
