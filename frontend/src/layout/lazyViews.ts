// The views the window's first frame does not show, each fetched the first time it is opened:
// the first script carries the title bar, the sidebar and the new-session view with its composer.
import { lazyView } from "../ui";

export const ComputersPane = lazyView(() => import("../computers").then((m) => m.ComputersPane));
export const SettingsPane = lazyView(() => import("../settings").then((m) => m.SettingsPane));
export const PalettePane = lazyView(() => import("../palette/PalettePane").then((m) => m.PalettePane));
export const SessionPane = lazyView(() => import("./SessionPane").then((m) => m.SessionPane));
export const WorkbenchHost = lazyView(() => import("../workbench").then((m) => m.WorkbenchHost));

const dialogs = () => import("./OverlayViews");
export const SessionMenuPane = lazyView(() => dialogs().then((m) => m.SessionMenuPane));
export const RenamePane = lazyView(() => dialogs().then((m) => m.RenamePane));
export const DeletePane = lazyView(() => dialogs().then((m) => m.DeletePane));
export const AddMcpPane = lazyView(() => dialogs().then((m) => m.AddMcpPane));
export const ShortcutsPane = lazyView(() => dialogs().then((m) => m.ShortcutsPane));
export const SshSignInPane = lazyView(() => dialogs().then((m) => m.SshSignInPane));
export const OverlaySlot = lazyView(() => dialogs().then((m) => m.OverlaySlot));

/** Every view above, fetched: for tests that draw the window and expect each view at once. */
export const loadAllViews = () =>
  Promise.all(
    [
      ComputersPane,
      SessionPane,
      SettingsPane,
      PalettePane,
      WorkbenchHost,
      SessionMenuPane,
      RenamePane,
      DeletePane,
      AddMcpPane,
      ShortcutsPane,
      SshSignInPane,
      OverlaySlot,
    ].map((v) => v.load()),
  ).then(() => import("../workbench").then((m) => m.loadWorkbenchModes()));
