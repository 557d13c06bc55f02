// What the composer's pop-overs share: a row's two lines, the check of the chosen row, the
// status dot, and the row under a divider that closes the pop-over and goes elsewhere.
import { Check } from "lucide-react";
import type { ReactNode } from "react";

export const itemMain = { display: "flex", flexDirection: "column", gap: 1, minWidth: 0 } as const;
export const dot = { display: "inline-block", flexShrink: 0, borderRadius: "50%" } as const;

export const CheckMark = ({ on }: { on: boolean }) =>
  on ? <Check size={12} aria-hidden style={{ color: "var(--accent-text)", flexShrink: 0 }} /> : null;

/** The class of a pill: marked while its pop-over is open, or while it stands for a choice made. */
export const pillClass = (active: boolean) => (active ? "composer-pill active" : "composer-pill");

/** The last row under a divider: closes the pop-over, then goes where the row says. */
export function PopoverExit({
  children,
  close,
  onClick,
}: {
  children: ReactNode;
  close: () => void;
  onClick: () => void;
}) {
  return (
    <>
      <div className="popover-divider" />
      <button
        type="button"
        className="popover-item"
        onClick={() => {
          close();
          onClick();
        }}
      >
        {children}
      </button>
    </>
  );
}
