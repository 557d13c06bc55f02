// A modal window over a dimming, blurring backdrop (the style sheet's "modal-scrim" and
// "modal-window"). A press on the backdrop itself, not on the window, calls `onBackdrop`.
import type { CSSProperties, MouseEvent, ReactNode } from "react";

export interface ModalProps {
  label: string;
  width?: number;
  style?: CSSProperties;
  onBackdrop?: () => void;
  children: ReactNode;
}

export function Modal({ label, width, style, onBackdrop, children }: ModalProps) {
  const onScrimClick = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onBackdrop?.();
  };
  return (
    <div className="modal-scrim" onClick={onBackdrop ? onScrimClick : undefined}>
      <div className="modal-window" role="dialog" aria-modal="true" aria-label={label} style={{ width, ...style }}>
        {children}
      </div>
    </div>
  );
}
