// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, key, mount, typeInto, type Mounted } from "../layout/testRender";
import type { Session } from "../model/types";
import { CommandPalette, type CommandPaletteProps } from "./CommandPalette";
import type { PaletteItem } from "./items";

const sessions = [
  { id: "a", title: "Alpha", workspaceName: "api", updatedLabel: "1h", status: "running" },
  { id: "b", title: "Beta", workspaceName: "api", updatedLabel: "2h", status: "idle" },
] as Session[];

const newSession = vi.fn();
const toggleTheme = vi.fn();
const actions: PaletteItem[] = [
  { id: "act-new", label: "New Frim Session", shortcut: "Ctrl+N", icon: "plus", run: newSession },
  { id: "act-theme", label: "Switch to Light Theme", icon: "sun", run: toggleTheme },
];

function props(overrides: Partial<CommandPaletteProps> = {}): CommandPaletteProps {
  return {
    open: true,
    actions,
    sessions,
    onClose: vi.fn(),
    onSelectSession: vi.fn(),
    ...overrides,
  };
}

let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});
const selectedId = (m: Mounted) => m.get(".popover-item.selected").getAttribute("data-item-id");

describe("CommandPalette", () => {
  it("wraps the arrows over the visible items, runs on Enter and then closes", () => {
    const p = props();
    mounted = mount(<CommandPalette {...p} />);
    const input = mounted.get<HTMLInputElement>("input");
    expect(document.activeElement).toBe(input);
    typeInto(input, "api");
    expect(mounted.all(".popover-item").length).toBe(2);
    key(input, { key: "ArrowDown" });
    key(input, { key: "ArrowDown" });
    expect(selectedId(mounted)).toBe("sess-a");
    key(input, { key: "ArrowUp" });
    expect(selectedId(mounted)).toBe("sess-b");
    key(input, { key: "Enter" });
    expect(p.onSelectSession).toHaveBeenCalledWith("b");
    expect(p.onClose).toHaveBeenCalledTimes(1);
  });

  it("Enter while composing and Enter on an empty list run nothing", () => {
    const p = props();
    mounted = mount(<CommandPalette {...p} />);
    const input = mounted.get<HTMLInputElement>("input");
    key(input, { key: "Enter", isComposing: true });
    typeInto(input, "nothing like this");
    key(input, { key: "Enter" });
    expect(newSession).not.toHaveBeenCalled();
    expect(p.onClose).not.toHaveBeenCalled();
    expect(mounted.container.textContent).toContain("No matching sessions or commands.");
  });

  it("Esc closes the palette and goes no further; a click on the backdrop closes it", () => {
    const p = props();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    mounted = mount(<CommandPalette {...p} />);
    const esc = key(mounted.get("input"), { key: "Escape" });
    window.removeEventListener("keydown", outer);
    expect(esc.defaultPrevented).toBe(true);
    expect(outer).not.toHaveBeenCalled();
    click(mounted.get("[data-command-palette-v2]"));
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });

  it("pointing selects, clicking runs", () => {
    const p = props();
    mounted = mount(<CommandPalette {...p} />);
    const item = mounted.get("[data-item-id='act-theme']");
    item.dispatchEvent(new MouseEvent("mousemove", { bubbles: true }));
    click(item);
    expect(toggleTheme).toHaveBeenCalled();
    expect(p.onClose).toHaveBeenCalled();
  });
});
