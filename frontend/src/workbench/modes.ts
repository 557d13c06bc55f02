// The workbench's modes that draw more than the pane's own frame, each fetched the first time it
// is shown: the code and document modes come with the pane.
import type { WorkbenchMode } from "../model/types";
import { lazyView, type LazyView } from "../ui";

export const DiffView = lazyView(() => import("./DiffView").then((m) => m.DiffView));
export const FileExplorer = lazyView(() => import("./FileExplorer").then((m) => m.FileExplorer));
export const Terminal = lazyView(() => import("./Terminal").then((m) => m.Terminal));
export const BrowserPreview = lazyView(() => import("./browser").then((m) => m.BrowserPreview));

const byMode: Partial<Record<WorkbenchMode, LazyView<never>>> = {
  diff: DiffView,
  files: FileExplorer,
  terminal: Terminal,
  browser: BrowserPreview,
};

/** The code a mode needs besides the pane's own. */
export const workbenchModeViews = (mode: WorkbenchMode): LazyView<never>[] => {
  const view = byMode[mode];
  return view ? [view] : [];
};

/** Every mode's code, fetched: for tests that switch modes and expect each at once. */
export const loadWorkbenchModes = () =>
  Promise.all([DiffView, FileExplorer, Terminal, BrowserPreview].map((v) => v.load())).then(() => undefined);
