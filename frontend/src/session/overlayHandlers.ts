// Opening and closing the window's overlays. The SSH sign-in is the one overlay no view opens:
// a remote operation asks for it (credentials.ts), and closing it answers that operation.
import { withOverlay, withoutOverlay, type Overlay, type OverlayKind } from "./overlays";
import type { SessionStore } from "./store";

export function overlayHandlers(store: SessionStore, cancelSshSignIn: () => void) {
  /** Opens an overlay (replacing an open one of its kind). The SSH sign-in opens only through a turn. */
  const openOverlay = (overlay: Exclude<Overlay, { kind: "sshSignIn" }>): void => {
    store.commit({ overlays: withOverlay(store.getState().overlays, overlay) });
  };

  /** Closes the overlay of this kind; closing the SSH sign-in cancels it. */
  const closeOverlay = (kind: OverlayKind): void => {
    if (kind === "sshSignIn") return cancelSshSignIn();
    const { overlays } = store.getState();
    if (overlays.some((o) => o.kind === kind)) store.commit({ overlays: withoutOverlay(overlays, kind) });
  };

  /** Opens the overlay, or closes it when one of its kind is open. */
  const toggleOverlay = (overlay: Exclude<Overlay, { kind: "sshSignIn" }>): void => {
    if (store.getState().overlays.some((o) => o.kind === overlay.kind)) closeOverlay(overlay.kind);
    else openOverlay(overlay);
  };

  return { openOverlay, closeOverlay, toggleOverlay };
}
