// The workbench's actions: showing it in a mode, and opening a file of the session in it.
import type { WorkbenchMode } from "../../model/types";
import type { SessionActions } from "../../session";
import type { AppCommand } from "../types";

export function workbenchActions(c: SessionActions) {
  return {
    showWorkbench(mode: WorkbenchMode) {
      c.set("previewOpen", true);
      c.set("workbenchMode", mode);
    },

    selectFileTab(fileTabId: string, openDiff: boolean) {
      c.updateActiveSession((s) => ({ ...s, activeFileId: fileTabId }));
      c.set("previewOpen", true);
      if (openDiff) c.set("workbenchMode", "diff");
    },
  };
}

export const workbenchCommands: readonly AppCommand[] = [
  {
    id: "browser",
    title: "Open Browser Preview",
    keys: [{ mod: true, shift: true, key: "b" }],
    run: (ctx) => ctx.showWorkbench("browser"),
  },
  {
    id: "terminal",
    title: "Open Terminal",
    keys: [{ mod: true, key: "`" }],
    run: (ctx) => ctx.showWorkbench("terminal"),
  },
  {
    id: "workbench",
    title: "Toggle Output Preview Pane",
    keys: [{ mod: true, key: "\\" }],
    run: (ctx) => ctx.session.set("previewOpen", (open) => !open),
  },
];
