import type { ReactNode } from "react";

/** A tab's heading, its lead text and, at the right, an optional action. */
export function TabHeading({ title, lead, action }: { title: string; lead?: ReactNode; action?: ReactNode }) {
  return (
    <div className="settings-heading">
      <div>
        <h2 className="settings-title">{title}</h2>
        {lead && <p className="settings-lead">{lead}</p>}
      </div>
      {action}
    </div>
  );
}

export function SectionLabel({ children }: { children: ReactNode }) {
  return <div className="settings-section-label">{children}</div>;
}
