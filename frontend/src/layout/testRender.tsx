// A tiny harness for component tests under jsdom: mount, act, query, unmount.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  container: HTMLElement;
  rerender(node: ReactNode): void;
  unmount(): void;
  /** The first element matching the selector; fails the test when there is none. */
  get<T extends Element = HTMLElement>(selector: string): T;
  all<T extends Element = HTMLElement>(selector: string): T[];
  /** The first button (or element with a role of button) whose visible text or label contains `text`. */
  button(text: string): HTMLButtonElement;
}

const live = new Set<Mounted>();

/** Unmounts every view still mounted, so that no window listener of one test sees the next. */
export function unmountAll(): void {
  for (const view of [...live]) view.unmount();
}

export function mount(node: ReactNode): Mounted {
  const container = document.createElement("div");
  document.body.appendChild(container);
  let root: Root;
  act(() => {
    root = createRoot(container);
    root.render(node);
  });
  const mounted: Mounted = {
    container,
    rerender(next) {
      act(() => root.render(next));
    },
    unmount() {
      if (!live.delete(mounted)) return;
      act(() => root.unmount());
      container.remove();
    },
    get<T extends Element>(selector: string) {
      const found = container.querySelector<T & Element>(selector);
      if (!found) throw new Error(`nothing matches ${selector}`);
      return found as T;
    },
    all<T extends Element>(selector: string) {
      return [...container.querySelectorAll(selector)] as T[];
    },
    button(text: string) {
      const found = [...container.querySelectorAll("button")].find(
        (b) =>
          (b.textContent ?? "").includes(text) || (b.getAttribute("aria-label") ?? "") === text || b.title === text,
      );
      if (!found) throw new Error(`no button "${text}"`);
      return found;
    },
  };
  live.add(mounted);
  return mounted;
}

export function click(element: Element): void {
  act(() => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
  });
}

export function key(element: Element, init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  act(() => {
    element.dispatchEvent(event);
  });
  return event;
}

/** Sets a text field's value the way typing does, so React's change handler sees it. */
export function typeInto(element: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const proto = element instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, "value")?.set;
  act(() => {
    setter?.call(element, value);
    element.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export { act };
