// The window's toasts: the newest four, each gone a while after it appeared.
import type { Toast, ToastVariant } from "../model/types";
import type { SessionStore } from "./store";

export const toastLifetimeMs = 3_400;

export function toasts(store: SessionStore) {
  let seq = 0;

  const dismissToast = (id: string): void => {
    const { toasts } = store.getState();
    if (toasts.some((t) => t.id === id)) store.commit({ toasts: toasts.filter((t) => t.id !== id) });
  };

  const pushToast = (title: string, description?: string, variant: ToastVariant = "info"): void => {
    const toast: Toast = { id: `toast-${store.env.now()}-${++seq}`, title, variant };
    if (description !== undefined) toast.description = description;
    store.commit({ toasts: [...store.getState().toasts.slice(-3), toast] });
    setTimeout(() => dismissToast(toast.id), toastLifetimeMs);
  };

  return { pushToast, dismissToast };
}

export type Toasts = ReturnType<typeof toasts>;
