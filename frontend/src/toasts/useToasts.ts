// The toasts the stack draws, and the notice a page loaded again after its web process ended
// leaves for the user once.
import { useEffect } from "react";
import { useSessionActions, useSessionStore } from "../session";
import { takeReloadNotice } from "./reloadNotice";
import type { ToastStackProps } from "./ToastStack";

export function useToasts(): ToastStackProps {
  const toasts = useSessionStore((s) => s.toasts);
  const c = useSessionActions();
  useEffect(() => {
    const notice = takeReloadNotice(window.location, window.history);
    if (notice) c.pushToast(notice.title, notice.description, notice.variant);
  }, [c]);
  return { toasts, onDismiss: c.dismissToast };
}
