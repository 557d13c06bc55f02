// The native side loads a window's page again when its web process ends, and says why in the
// address. The page tells the user once, then drops the mark so that a later reload of its own
// does not repeat it.
import type { ToastVariant } from "../model/types";

export const reloadedAfterKey = "reloaded-after";

export interface ReloadNotice {
  title: string;
  description: string;
  variant: ToastVariant;
}

const reasons: Record<string, string> = {
  crashed: "Its page stopped unexpectedly and was loaded again. Work not yet saved may be lost.",
  "memory-limit": "Its page used too much memory and was loaded again. Work not yet saved may be lost.",
  ended: "Its page was ended and loaded again. Work not yet saved may be lost.",
  // The program ended a web process that stopped answering: in practice a previewed page that
  // runs in the window's own process. The preview is not opened again.
  unresponsive:
    "A previewed page stopped responding, so the window was loaded again without it. Work not yet saved may be lost.",
};

/** The notice the address carries, if any, taken off the address. */
export function takeReloadNotice(
  location: Pick<Location, "href">,
  history: Pick<History, "replaceState" | "state">,
): ReloadNotice | null {
  const url = new URL(location.href);
  const reason = url.searchParams.get(reloadedAfterKey);
  if (reason === null) return null;
  url.searchParams.delete(reloadedAfterKey);
  history.replaceState(history.state, "", url.pathname + url.search + url.hash);
  return { title: "Window reloaded", description: reasons[reason] ?? reasons.crashed, variant: "warning" };
}
