import { X } from "lucide-react";
import type { Toast } from "../model/types";

export interface ToastStackProps {
  toasts: readonly Toast[];
  onDismiss: (id: string) => void;
}

/** The controller's toast list, oldest first, the newest at the bottom. */
export function ToastStack({ toasts, onDismiss }: ToastStackProps) {
  if (toasts.length === 0) return null;
  return (
    <div className="toast-stack" role="status" aria-live="polite">
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast-card ${toast.variant}`} data-toast-id={toast.id}>
          <div style={{ flex: 1, minWidth: 0, overflowWrap: "anywhere" }}>
            <div className="toast-title" style={{ fontSize: 12.5, fontWeight: 600, color: "var(--text-primary)" }}>
              {toast.title}
            </div>
            {typeof toast.description === "string" && toast.description !== "" && (
              <div
                className="toast-description"
                style={{ marginTop: 2, fontSize: 11.5, color: "var(--text-secondary)" }}
              >
                {toast.description}
              </div>
            )}
          </div>
          <button
            type="button"
            className="icon-btn"
            aria-label="Dismiss notification"
            onClick={() => onDismiss(toast.id)}
          >
            <X size={12} aria-hidden />
          </button>
        </div>
      ))}
    </div>
  );
}
