// @vitest-environment jsdom
// Which controls Tab stops on inside a trap, and where the trap moves focus itself. The modal's
// own behaviour with a real window (opening, closing, stacking) is in Modal.test.tsx.
import { afterEach, describe, expect, it } from "vitest";
import { tabStops, trapFocus } from "./focusTrap";
import { giveElementsBoxes } from "./testBoxes";

giveElementsBoxes();

let release: (() => void) | null = null;
afterEach(() => {
  release?.();
  release = null;
  document.body.innerHTML = "";
});

function place(html: string): HTMLElement {
  document.body.innerHTML = `<button id="outside">Outside</button><div id="root" tabindex="-1">${html}</div>`;
  return document.getElementById("root")!;
}
const ids = (els: Element[]) => els.map((el) => el.id);

/** Presses Tab (or Shift+Tab) on the focused element; true when the trap moved focus itself. */
function tab(shift = false): boolean {
  const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

describe("tabStops", () => {
  it.each([
    [
      "plain controls in document order",
      `<button id="a"></button><input id="b"><a id="c" href="#x"></a>`,
      ["a", "b", "c"],
    ],
    [
      "not disabled, hidden, inert, out of the order or an anchor without a link",
      `<button id="a" disabled></button><input id="b" type="hidden"><button id="c" style="display:none"></button>
       <div inert><button id="d"></button></div><button id="e" tabindex="-1"></button><a id="f"></a>
       <fieldset disabled><input id="g"></fieldset><button id="h" style="visibility:hidden"></button><textarea id="i"></textarea>`,
      ["i"],
    ],
    [
      "positive tab indexes first, in their order",
      `<button id="a"></button><button id="b" tabindex="2"></button><div id="c" tabindex="0"></div><button id="d" tabindex="1"></button>`,
      ["d", "b", "a", "c"],
    ],
    [
      "one stop per radio group: the checked one, else the first",
      `<input type="radio" name="x" id="a"><input type="radio" name="x" id="b" checked>
       <input type="radio" name="y" id="c"><input type="radio" name="y" id="d">`,
      ["b", "c"],
    ],
  ])("%s", (_, html, expected) => {
    expect(ids(tabStops(place(html)))).toEqual(expected);
  });
});

describe("trapFocus", () => {
  it("wraps at both ends, leaves the middle to the engine, and handles the element itself", () => {
    const root = place(`<button id="a"></button><button id="b"></button><button id="c"></button>`);
    release = trapFocus(root);
    expect(document.activeElement?.id).toBe("a");
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.id).toBe("c");
    expect(tab()).toBe(true);
    expect(document.activeElement?.id).toBe("a");
    document.getElementById("b")!.focus();
    expect(tab()).toBe(false);
    expect(tab(true)).toBe(false);
    root.focus();
    expect(tab()).toBe(true);
    expect(document.activeElement?.id).toBe("a");
    root.focus();
    expect(tab(true)).toBe(true);
    expect(document.activeElement?.id).toBe("c");
  });

  it("from a control outside the Tab order, moves focus only when no stop lies beyond it", () => {
    const root = place(`<button id="a"></button><button id="skip" tabindex="-1"></button><button id="b"></button>
      <button id="end" tabindex="-1"></button>`);
    release = trapFocus(root);
    document.getElementById("skip")!.focus();
    expect(tab()).toBe(false);
    expect(tab(true)).toBe(false);
    document.getElementById("end")!.focus();
    expect(tab(true)).toBe(false);
    expect(tab()).toBe(true);
    expect(document.activeElement?.id).toBe("a");
  });

  it("keeps an autofocused control, brings back focus that leaves, and stays on the element without stops", () => {
    const root = place(`<input id="a"><input id="b">`);
    document.getElementById("b")!.focus();
    release = trapFocus(root);
    expect(document.activeElement?.id).toBe("b");
    document.getElementById("outside")!.focus();
    expect(document.activeElement?.id).toBe("b");
    release();
    release = null;

    const bare = place(`<p>Nothing to press</p>`);
    release = trapFocus(bare);
    expect(document.activeElement).toBe(bare);
    expect(tab()).toBe(true);
    expect(document.activeElement).toBe(bare);
  });

  it("lets focus go once released, and a trap made over another holds until it is released", () => {
    document.body.innerHTML = `<button id="outside"></button><div id="one"><button id="a"></button></div><div id="two"><button id="b"></button></div>`;
    const releaseOne = trapFocus(document.getElementById("one")!);
    const releaseTwo = trapFocus(document.getElementById("two")!);
    document.getElementById("a")!.focus();
    expect(document.activeElement?.id).toBe("b");
    releaseTwo();
    document.getElementById("outside")!.focus();
    expect(document.activeElement?.id).toBe("a");
    releaseOne();
    document.getElementById("outside")!.focus();
    expect(document.activeElement?.id).toBe("outside");
  });
});
