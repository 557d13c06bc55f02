import type { CSSProperties, ReactNode } from "react";

const slot: CSSProperties = {
  display: "flex",
  flex: 1,
  flexDirection: "column",
  alignItems: "center",
  justifyContent: "center",
  gap: 8,
  minWidth: 0,
  minHeight: 0,
  padding: 16,
  fontSize: 12,
  color: "var(--text-tertiary)",
};

/**
 * The place of a view that is not part of this build yet. It says what belongs there and offers
 * nothing that would pretend to be that view.
 */
export function ViewSlot({ name, style, children }: { name: string; style?: CSSProperties; children?: ReactNode }) {
  return (
    <div style={style ? { ...slot, ...style } : slot} data-view-slot={name} aria-label={name}>
      <span>{name}</span>
      {children}
    </div>
  );
}
