// One row of a settings tab: title and description on the left, the switch on the right.
import type { ReactNode } from "react";

export interface SettingsToggleRowProps {
  title: ReactNode;
  description: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function SettingsSwitch({ checked, onChange, label }: { checked: boolean; onChange: (checked: boolean) => void; label?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={checked ? "frim-switch on" : "frim-switch"}
      onClick={() => onChange(!checked)}
    >
      <span className="frim-switch-thumb" />
    </button>
  );
}

export function SettingsToggleRow({ title, description, checked, onChange }: SettingsToggleRowProps) {
  return (
    <div className="settings-toggle-row">
      <div className="settings-toggle-text">
        <div className="settings-toggle-title">{title}</div>
        <div className="settings-toggle-description">{description}</div>
      </div>
      <SettingsSwitch checked={checked} onChange={onChange} label={typeof title === "string" ? title : undefined} />
    </div>
  );
}
