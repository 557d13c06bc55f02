// The frame the session dialogs share: heading, close button, body, and a row of buttons.
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { Modal } from "../ui";
import "./dialogs.css";

export function DialogFrame({
  title,
  width,
  gap,
  onClose,
  closeButton = true,
  children,
}: {
  title: string;
  width: number;
  gap: number;
  onClose: () => void;
  closeButton?: boolean;
  children: ReactNode;
}) {
  return (
    <Modal label={title} width={width} style={{ padding: 18, gap, maxWidth: "100%" }} onBackdrop={onClose}>
      <div className="dialog-heading">
        <h2>{title}</h2>
        {closeButton && (
          <button type="button" className="icon-btn" aria-label="Close" onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        )}
      </div>
      {children}
    </Modal>
  );
}

export function DialogButtons({ children }: { children: ReactNode }) {
  return <div className="dialog-buttons">{children}</div>;
}
