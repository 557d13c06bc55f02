import type { CSSProperties, ReactNode } from "react";

/**
 * The place of a view that is not part of this build yet. It says what belongs there and offers
 * nothing that would pretend to be that view.
 */
export function ViewSlot({ name, className, style, children }: { name: string; className?: string; style?: CSSProperties; children?: ReactNode }) {
  return (
    <div className={className ? `view-slot ${className}` : "view-slot"} style={style} data-view-slot={name} aria-label={name}>
      <span>{name}</span>
      {children}
    </div>
  );
}
