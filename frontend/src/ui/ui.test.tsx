// @vitest-environment jsdom
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { act, click, key, mount, unmountAll } from "../layout/testRender";
import { Modal, Popover, PopoverAnchor, ToggleRow } from ".";

afterEach(unmountAll);

function pointerDown(target: Element) {
  act(() => void target.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, cancelable: true })));
}

function Anchored() {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <p id="outside">elsewhere</p>
      <PopoverAnchor>
        <button type="button" onClick={() => setOpen((o) => !o)}>
          Open
        </button>
        {open && (
          <Popover label="Things" title="Things" onClose={() => setOpen(false)}>
            <button type="button">Inside</button>
          </Popover>
        )}
      </PopoverAnchor>
    </div>
  );
}

describe("Popover", () => {
  it("stays open for presses on its anchor and its panel, closes on a press outside", () => {
    const view = mount(<Anchored />);
    click(view.button("Open"));
    pointerDown(view.button("Inside"));
    pointerDown(view.button("Open"));
    expect(view.all('[role="dialog"]')).toHaveLength(1);
    pointerDown(view.get("#outside"));
    expect(view.all('[role="dialog"]')).toHaveLength(0);
  });

  it("consumes Esc so that the window-wide handler never sees it; without a pop-over Esc passes", () => {
    const view = mount(<Anchored />);
    const seen: boolean[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e.defaultPrevented);
    window.addEventListener("keydown", listener);
    click(view.button("Open"));
    key(view.button("Inside"), { key: "Escape" });
    expect(view.all('[role="dialog"]')).toHaveLength(0);
    key(view.button("Open"), { key: "Escape" });
    window.removeEventListener("keydown", listener);
    expect(seen).toEqual([false]);
  });
});

describe("Modal and ToggleRow", () => {
  it("closes from a press on the backdrop, not on the window", () => {
    const closed: string[] = [];
    const view = mount(
      <Modal label="Rename session" width={300} onBackdrop={() => closed.push("backdrop")}>
        <p id="body">text</p>
      </Modal>,
    );
    click(view.get("#body"));
    click(view.get('[role="dialog"]'));
    expect(closed).toEqual([]);
    click(view.get(".modal-scrim"));
    expect(closed).toEqual(["backdrop"]);
  });

  it("shows the switch state and reports a press", () => {
    const toggles: number[] = [];
    const view = mount(<ToggleRow label="Sound effects" checked onToggle={() => toggles.push(1)} />);
    const sw = view.get('[role="switch"]');
    expect(sw.className).toBe("frim-switch on");
    expect(sw.getAttribute("aria-checked")).toBe("true");
    click(sw);
    expect(toggles).toHaveLength(1);
  });
});
