// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, key, mount, typeInto, type Mounted } from "../layout/testRender";
import type { Session } from "../model/types";
import { AddMcpServerDialog, defaultMcpCommand } from "./AddMcpServerDialog";
import { RenameSessionDialog } from "./RenameSessionDialog";
import { SessionContextMenu } from "./SessionContextMenu";
import { menuPosition } from "./placement";

const session = { id: "s1", title: "First", pinned: true, archived: true } as Session;
let mounted: Mounted | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe("AddMcpServerDialog", () => {
  it("keeps transport and command across openings, empties only the name after an add", () => {
    const onAdd = vi.fn();
    const onClose = vi.fn();
    mounted = mount(<AddMcpServerDialog open onClose={onClose} onAdd={onAdd} />);
    const m = mounted;
    const [name, command] = m.all<HTMLInputElement>("input");
    const connect = m.button("Connect Server");
    expect(command.value).toBe(defaultMcpCommand);
    expect(connect.disabled).toBe(true);
    typeInto(name, "  everything  ");
    typeInto(command, "  /opt/mcp/bin stdio ");
    const select = m.get<HTMLSelectElement>("select");
    select.value = "http";
    select.dispatchEvent(new Event("change", { bubbles: true }));
    click(m.button("Connect Server"));
    expect(onAdd).toHaveBeenCalledWith("everything", "http", "/opt/mcp/bin stdio");
    expect(onClose).toHaveBeenCalledTimes(1);

    m.rerender(<AddMcpServerDialog open={false} onClose={onClose} onAdd={onAdd} />);
    expect(m.container.innerHTML).toBe("");
    m.rerender(<AddMcpServerDialog open onClose={onClose} onAdd={onAdd} />);
    const [name2, command2] = m.all<HTMLInputElement>("input");
    expect([name2.value, m.get<HTMLSelectElement>("select").value, command2.value]).toEqual([
      "",
      "http",
      "  /opt/mcp/bin stdio ",
    ]);
    typeInto(command2, "   ");
    typeInto(name2, "x");
    expect(m.button("Connect Server").disabled).toBe(true);
  });
});

describe("RenameSessionDialog", () => {
  it("saves trimmed text, never a blank one, and ignores Enter while composing", () => {
    const onConfirm = vi.fn();
    const onClose = vi.fn();
    mounted = mount(<RenameSessionDialog session={session} onClose={onClose} onConfirm={onConfirm} />);
    const box = mounted.get<HTMLInputElement>("input");
    expect(box.value).toBe("First");
    typeInto(box, "   ");
    key(box, { key: "Enter" });
    expect(mounted.button("Save Name").disabled).toBe(true);
    typeInto(box, " Second ");
    key(box, { key: "Enter", isComposing: true });
    expect(onConfirm).not.toHaveBeenCalled();
    key(box, { key: "Enter" });
    expect(onConfirm).toHaveBeenCalledWith("s1", "Second");
    expect(onClose).toHaveBeenCalled();
  });

  it("fills the box again for a new target", () => {
    mounted = mount(<RenameSessionDialog session={session} onClose={() => {}} onConfirm={() => {}} />);
    typeInto(mounted.get<HTMLInputElement>("input"), "draft");
    mounted.rerender(
      <RenameSessionDialog
        session={{ ...session, id: "s2", title: "Other" }}
        onClose={() => {}}
        onConfirm={() => {}}
      />,
    );
    expect(mounted.get<HTMLInputElement>("input").value).toBe("Other");
  });
});

describe("SessionContextMenu", () => {
  it("names its entries after the session's state, runs one and closes; a press outside closes it", () => {
    const handlers = {
      onClose: vi.fn(),
      onRename: vi.fn(),
      onTogglePin: vi.fn(),
      onOpenVsCode: vi.fn(),
      onCopyLink: vi.fn(),
      onArchive: vi.fn(),
      onDelete: vi.fn(),
    };
    mounted = mount(<SessionContextMenu x={5000} y={5000} session={session} {...handlers} />);
    const labels = mounted.all("[role=menuitem]").map((b) => b.textContent);
    expect(labels).toEqual(["Rename", "Unpin", "Open in VS Code", "Copy session link", "Unarchive", "Delete session"]);
    const menu = mounted.get(".session-context-menu");
    expect([menu.style.left, menu.style.top]).toEqual([
      `${window.innerWidth - 210}px`,
      `${window.innerHeight - 230}px`,
    ]);
    click(mounted.button("Unpin"));
    expect(handlers.onTogglePin).toHaveBeenCalledTimes(1);
    expect(handlers.onClose).toHaveBeenCalledTimes(1);
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(handlers.onClose).toHaveBeenCalledTimes(2);
  });
});

describe("menuPosition", () => {
  it.each<[number, number, { left: number; top: number }]>([
    [100, 100, { left: 100, top: 100 }],
    [1190, 790, { left: 990, top: 570 }],
    [990, 570, { left: 990, top: 570 }],
  ])("pointer at %i,%i in 1200x800", (x, y, expected) => {
    expect(menuPosition(x, y, 1200, 800)).toEqual(expected);
  });
});

describe("shortcutRows", () => {
  it("shows the registry's keys beside the table's own wording", async () => {
    const { shortcutRows } = await import("./shortcutRows");
    expect(shortcutRows().map((r) => r.keys)).toEqual([
      "Ctrl+K",
      "Ctrl+N",
      "Shift+Tab",
      "Tab",
      "Ctrl+L",
      "Ctrl+B",
      "Ctrl+\\",
      "Ctrl+,",
      "Esc",
    ]);
  });
});
