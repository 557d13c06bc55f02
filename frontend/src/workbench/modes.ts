// The workbench's modes that draw more than the pane's own frame, fetched (all four, modeViews.ts)
// the first time one of them is shown: the code and document modes come with the pane.
import type { WorkbenchMode } from "../model/types";
import { lazyView, type LazyView } from "../ui";

const modeViews = () => import("./modeViews");
export const DiffView = lazyView(() => modeViews().then((m) => m.DiffView));
export const FileExplorer = lazyView(() => modeViews().then((m) => m.FileExplorer));
export const Terminal = lazyView(() => modeViews().then((m) => m.Terminal));
export const BrowserPreview = lazyView(() => modeViews().then((m) => m.BrowserPreview));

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
