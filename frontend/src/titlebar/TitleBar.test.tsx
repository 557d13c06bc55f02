// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, click, mount, unmountAll } from "../layout/testRender";
import { TitleBar, type TitleBarProps } from "./TitleBar";

const calls: string[] = [];
const behaviour = { maximizeAnswer: false as unknown, fail: false };
vi.mock("../native/commands", () => ({
  windowMinimize: async () => {
    calls.push("minimize");
    if (behaviour.fail) throw new Error("no window");
  },
  windowToggleMaximize: async () => {
    calls.push("toggleMaximize");
    if (behaviour.fail) throw new Error("no window");
    return behaviour.maximizeAnswer;
  },
  windowClose: async () => {
    calls.push("close");
    if (behaviour.fail) throw new Error("no window");
  },
  startWindowDrag: async () => {
    calls.push("drag");
  },
}));

beforeEach(() => {
  calls.length = 0;
  behaviour.maximizeAnswer = false;
  behaviour.fail = false;
});
afterEach(() => {
  unmountAll();
  document.body.innerHTML = "";
});

function props(over: Partial<TitleBarProps> = {}): TitleBarProps {
  return {
    platform: "linux",
    sidebarOpen: true,
    onToggleSidebar: () => {},
    isMaximized: false,
    onMaximizeChange: () => {},
    activeTitle: "New Session",
    onNotify: () => {},
    ...over,
  };
}

async function settle() {
  await act(async () => {
    await Promise.resolve();
    await Promise.resolve();
  });
}

describe("TitleBar", () => {
  it("marks the sidebar toggle active only while the sidebar is hidden", () => {
    const view = mount(<TitleBar {...props({ sidebarOpen: true })} />);
    expect(view.button("Toggle Sidebar").classList.contains("active")).toBe(false);
    view.rerender(<TitleBar {...props({ sidebarOpen: false })} />);
    expect(view.button("Toggle Sidebar").classList.contains("active")).toBe(true);
  });

  it("shows the title alone, or the workspace, two-spaced slash and title", () => {
    const view = mount(<TitleBar {...props()} />);
    expect(view.get(".win-titlebar-drag").textContent).toBe("New Session");
    view.rerender(<TitleBar {...props({ activeTitle: "Fix auth", activeWorkspace: "api" })} />);
    expect(view.get(".win-titlebar-drag").textContent).toBe("api  /  Fix auth");
  });

  it.each([
    ["linux", "linux-caption-group", "linux-caption-btn", "linux-close"],
    ["windows", "win-caption-group", "win-caption-btn", "win-close"],
    ["freebsd", "win-caption-group", "win-caption-btn", "win-close"],
  ])("uses the %s caption style", (platform, group, btn, closeMark) => {
    const view = mount(<TitleBar {...props({ platform })} />);
    const g = view.get(`.${group}`);
    expect(g.getAttribute("role")).toBe("group");
    expect(g.getAttribute("aria-label")).toBe("Window controls");
    expect(view.all(`.${btn}`)).toHaveLength(3);
    expect(view.button("Close").classList.contains(closeMark)).toBe(true);
    expect(view.get(".win-titlebar").getAttribute("data-platform")).toBe(platform);
  });

  it("draws traffic lights and no caption group on macOS", () => {
    const view = mount(<TitleBar {...props({ platform: "macos" })} />);
    expect(view.all(".win-caption-group, .linux-caption-group")).toHaveLength(0);
    expect(view.all(".mac-traffic-light").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Close",
      "Minimize",
      "Maximize",
    ]);
  });

  it("maximises with the command's answer, else flips the record; the labels follow", async () => {
    const changes: boolean[] = [];
    const view = mount(<TitleBar {...props({ onMaximizeChange: (m) => changes.push(m) })} />);
    behaviour.maximizeAnswer = true;
    click(view.button("Maximize"));
    await settle();
    behaviour.maximizeAnswer = undefined;
    click(view.button("Maximize"));
    await settle();
    expect(changes).toEqual([true, true]);
    view.rerender(<TitleBar {...props({ isMaximized: true })} />);
    const restore = view.button("Restore");
    expect(restore.title).toBe("Restore Down");
  });

  it("starts a drag only when a single primary press moves a few pixels, and a double click toggles once", async () => {
    const changes: boolean[] = [];
    const view = mount(<TitleBar {...props({ onMaximizeChange: (m) => changes.push(m) })} />);
    const region = view.get(".win-titlebar-drag");
    expect(region.hasAttribute("data-frim-drag-region")).toBe(true);
    const fire = (target: EventTarget, type: string, init: MouseEventInit) =>
      act(() => void target.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init })));
    const press = (button: number, detail: number, at = 100) =>
      fire(region, "mousedown", { button, detail, screenX: at, screenY: 10, buttons: 1 });
    const move = (x: number, buttons = 1) => fire(window, "mousemove", { screenX: x, screenY: 10, buttons });
    const release = () => fire(window, "mouseup", { button: 0 });

    // a real double click: press, release, press, release, without moving: no drag at all
    press(0, 1);
    move(101);
    release();
    press(0, 2);
    move(130);
    release();
    fire(region, "dblclick", { detail: 2 });
    await settle();
    expect(calls).toEqual(["toggleMaximize"]);
    expect(changes).toEqual([false]);

    // other buttons never drag; a held press that moves 4 px starts one drag
    press(2, 1);
    move(140);
    release();
    press(0, 1, 200);
    move(202);
    expect(calls).toEqual(["toggleMaximize"]);
    move(204);
    move(260);
    release();
    // moving after the release, or with the button up, starts nothing more
    press(0, 1, 300);
    release();
    move(400);
    press(0, 1, 300);
    move(400, 0);
    move(500);
    expect(calls).toEqual(["toggleMaximize", "drag"]);
  });

  it("raises its toasts after minimise and close, and nothing when the window operation fails", async () => {
    const notes: string[] = [];
    const view = mount(<TitleBar {...props({ onNotify: (t) => notes.push(t) })} />);
    click(view.button("Minimize"));
    click(view.button("Close"));
    await settle();
    expect(notes).toEqual(["Window minimized", "Close requested"]);
    behaviour.fail = true;
    const changes: boolean[] = [];
    view.rerender(
      <TitleBar {...props({ onNotify: (t) => notes.push(t), onMaximizeChange: (m) => changes.push(m) })} />,
    );
    click(view.button("Minimize"));
    click(view.button("Maximize"));
    click(view.button("Close"));
    await settle();
    expect(notes).toHaveLength(2);
    expect(changes).toEqual([]);
  });
});
