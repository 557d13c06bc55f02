// @vitest-environment jsdom
// The modal's hold on the keyboard: focus on opening, Tab wrapping inside, focus pulled back
// when it leaves, and focus handed back on closing (to the opener, else to the focus home).
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { act, click, key, mount, unmountAll } from "../layout/testRender";
import { Modal } from ".";
import { giveElementsBoxes } from "./testBoxes";

giveElementsBoxes();
afterEach(unmountAll);

const focused = () => document.activeElement as HTMLElement | null;
const name = (el: Element | null) => el?.getAttribute("data-name") ?? el?.tagName ?? null;

/** Tab or Shift+Tab on the focused element; the trap moves focus itself at the window's ends. */
function tab(shift = false) {
  const at = focused();
  if (!at) throw new Error("nothing focused");
  key(at, { key: "Tab", shiftKey: shift });
}

interface PageProps {
  autoFocus?: boolean;
  /** Draws the composer's field, the focus home, beside the opener. */
  home?: boolean;
}

/** A page with an opener, a field outside, and a window with three controls that opens a second window. */
function Page({ autoFocus = false, home = true }: PageProps) {
  const [open, setOpen] = useState<"none" | "one" | "two">("none");
  const [showOpener, setShowOpener] = useState(true);
  const [showVanishing, setShowVanishing] = useState(true);
  return (
    <div>
      {home && <textarea data-name="home" data-focus-home="" />}
      <button type="button" data-name="outside">
        Outside
      </button>
      {showOpener && (
        <button type="button" data-name="opener" onClick={() => setOpen("one")}>
          Open
        </button>
      )}
      {open !== "none" && (
        <Modal label="First">
          <button type="button" data-name="first" onClick={() => setOpen("two")}>
            Open another
          </button>
          <input data-name="field" autoFocus={autoFocus} />
          {showVanishing && (
            <button type="button" data-name="vanishing" onClick={() => setShowVanishing(false)}>
              Vanish
            </button>
          )}
          <button type="button" data-name="last" onClick={() => setOpen("none")}>
            Close
          </button>
          <button type="button" data-name="gone-and-close" onClick={() => (setShowOpener(false), setOpen("none"))}>
            Close without opener
          </button>
        </Modal>
      )}
      {open === "two" && (
        <Modal label="Second">
          <button type="button" data-name="inner" onClick={() => setOpen("one")}>
            Back
          </button>
        </Modal>
      )}
    </div>
  );
}

function openFrom(view: ReturnType<typeof mount>) {
  const opener = view.get<HTMLButtonElement>("[data-name=opener]");
  act(() => opener.focus());
  click(opener);
}

describe("Modal focus", () => {
  it.each([
    { autoFocus: false, takes: "first" },
    { autoFocus: true, takes: "field" },
  ])("takes focus when it opens (autofocus $autoFocus: $takes)", ({ autoFocus, takes }) => {
    const view = mount(<Page autoFocus={autoFocus} />);
    openFrom(view);
    expect(name(focused())).toBe(takes);
  });

  it("keeps Tab and Shift+Tab inside and brings back focus that leaves", () => {
    const view = mount(<Page />);
    openFrom(view);
    act(() => view.get<HTMLButtonElement>("[data-name=gone-and-close]").focus());
    tab();
    expect(name(focused())).toBe("first");
    tab(true);
    expect(name(focused())).toBe("gone-and-close");
    act(() => view.get<HTMLButtonElement>("[data-name=outside]").focus());
    expect(view.get('[role="dialog"]').contains(focused())).toBe(true);
  });

  it("keeps focus on the window itself, not on another control, when the focused control goes away", async () => {
    const view = mount(<Page />);
    openFrom(view);
    const vanishing = view.get<HTMLButtonElement>("[data-name=vanishing]");
    act(() => vanishing.focus());
    click(vanishing);
    await act(async () => {}); // the trap hears of the removal after the change
    expect(view.all("[data-name=vanishing]")).toHaveLength(0);
    expect(focused()).toBe(view.get('[role="dialog"]'));
    tab();
    expect(name(focused())).toBe("first");
  });

  it("gives focus back to the opener on closing, to the focus home when the opener is gone", () => {
    const view = mount(<Page />);
    openFrom(view);
    click(view.get("[data-name=last]"));
    expect(view.all('[role="dialog"]')).toHaveLength(0);
    expect(name(focused())).toBe("opener");

    openFrom(view);
    click(view.get("[data-name=gone-and-close]"));
    expect(view.all("[data-name=opener]")).toHaveLength(0);
    expect(name(focused())).toBe("home");
  });

  it("closing a window opened over another hands focus back inside the one below, which holds Tab again", () => {
    const view = mount(<Page />);
    openFrom(view);
    const first = view.get<HTMLButtonElement>("[data-name=first]");
    click(first);
    expect(name(focused())).toBe("inner");
    tab();
    expect(name(focused())).toBe("inner");
    click(view.get("[data-name=inner]"));
    expect(view.all('[role="dialog"]')).toHaveLength(1);
    expect(name(focused())).toBe("first");
    tab(true);
    expect(name(focused())).toBe("gone-and-close");
  });
});

describe("an opener disabled while its window closes", () => {
  /** A button that stays disabled while the work it started runs, and a window that work opened. */
  function Busy() {
    const [busy, setBusy] = useState(false);
    const [open, setOpen] = useState(false);
    return (
      <div>
        <button type="button" data-name="test" disabled={busy} onClick={() => (setBusy(true), setOpen(true))}>
          Test
        </button>
        <button type="button" data-name="done" onClick={() => setBusy(false)}>
          Done
        </button>
        {open && (
          <Modal label="Sign in">
            <button type="button" data-name="cancel" onClick={() => setOpen(false)}>
              Cancel
            </button>
          </Modal>
        )}
      </div>
    );
  }

  it("gets focus back once it is enabled again, with no focus home on the page", async () => {
    const view = mount(<Busy />);
    const test = view.get<HTMLButtonElement>("[data-name=test]");
    test.focus();
    click(test);
    expect(name(focused())).toBe("cancel");
    click(view.get("[data-name=cancel]"));
    expect(focused()).toBe(document.body);
    act(() => view.get<HTMLButtonElement>("[data-name=done]").click());
    // the "done" click itself must not count as a focus chosen by the user: jsdom's click()
    // does not move focus, as a test of the work ending would not
    await act(async () => {
      await new Promise((r) => setTimeout(r, 300));
    });
    expect(name(focused())).toBe("test");
  });
});
