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
          <div className="toast-text">
            <span className="toast-title">{toast.title}</span>
            {typeof toast.description === "string" && toast.description !== "" && (
              <span className="toast-description">{toast.description}</span>
            )}
          </div>
          <button type="button" className="icon-btn" aria-label="Dismiss notification" onClick={() => onDismiss(toast.id)}>
            <X size={12} aria-hidden />
          </button>
        </div>
      ))}
    </div>
  );
}
