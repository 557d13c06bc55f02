// The views the window's first frame does not show, each fetched the first time it is opened:
// the first script carries the title bar, the sidebar and the new-session view with its composer.
import { lazyView } from "../ui";

export const ComputersPane = lazyView(() => import("../computers").then((m) => m.ComputersPane));
export const SettingsPane = lazyView(() => import("../settings").then((m) => m.SettingsPane));
const sessionViews = () => import("./sessionViews");
export const SessionPane = lazyView(() => sessionViews().then((m) => m.SessionPane));
export const WorkbenchHost = lazyView(() => sessionViews().then((m) => m.WorkbenchHost));

const dialogs = () => import("./OverlayViews");
export const PalettePane = lazyView(() => dialogs().then((m) => m.PalettePane));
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
  ).then(() => sessionViews().then((m) => m.loadWorkbenchModes()));

/**
 * A session's pane and the workbench, what the window shows most, are fetched as soon as the first
 * frame is painted, so that opening a session does not wait for them; the rest waits for its first
 * opening. Answers the function that calls it off.
 */
export function loadSessionViewsAfterFirstFrame(): () => void {
  if (typeof requestAnimationFrame === "undefined") return () => {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  // the animation frame's callback runs before the frame is painted; the task after it runs once it is
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(() => {
      // a failure here is met again, and shown, when the view is opened
      for (const view of [SessionPane, WorkbenchHost]) view.load().catch(() => {});
    });
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
