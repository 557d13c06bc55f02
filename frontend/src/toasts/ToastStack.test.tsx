// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import type { Toast } from "../model/types";
import { click, mount, unmountAll } from "../layout/testRender";
import { ToastStack } from "./ToastStack";

afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

const toast = (id: string, variant: Toast["variant"] = "info", description?: string): Toast => ({
  id,
  title: `Title ${id}`,
  variant,
  ...(description === undefined ? {} : { description }),
});

describe("ToastStack", () => {
  it("draws nothing for an empty list", () => {
    const view = mount(<ToastStack toasts={[]} onDismiss={() => {}} />);
    expect(view.container.innerHTML).toBe("");
  });

  it("shows cards in list order with the variant as a class and descriptions only when not empty", () => {
    const toasts = [toast("a", "info", "first"), toast("b", "error", ""), toast("c", "success")];
    const view = mount(<ToastStack toasts={toasts} onDismiss={() => {}} />);
    const stack = view.get(".toast-stack");
    expect(stack.getAttribute("role")).toBe("status");
    expect(stack.getAttribute("aria-live")).toBe("polite");
    const cards = view.all(".toast-card");
    expect(cards.map((c) => c.className)).toEqual(["toast-card info", "toast-card error", "toast-card success"]);
    expect(cards.map((c) => c.querySelector(".toast-description")?.textContent ?? null)).toEqual(["first", null, null]);
  });

  it("dismisses the toast whose button is pressed", () => {
    const dismissed: string[] = [];
    const view = mount(
      <ToastStack toasts={[toast("a"), toast("b"), toast("c")]} onDismiss={(id) => dismissed.push(id)} />,
    );
    const buttons = view.all<HTMLButtonElement>('button[aria-label="Dismiss notification"]');
    click(buttons[1]);
    expect(dismissed).toEqual(["b"]);
  });
});
