// One row of a settings tab: title and description on the left, the switch on the right.
import type { ReactNode } from "react";
import { Switch } from "../ui";

export interface SettingsToggleRowProps {
  title: ReactNode;
  description: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export function SettingsToggleRow({ title, description, checked, onChange }: SettingsToggleRowProps) {
  return (
    <div className="settings-toggle-row">
      <div className="settings-toggle-text">
        <div className="settings-toggle-title">{title}</div>
        <div className="settings-toggle-description">{description}</div>
      </div>
      <Switch checked={checked} onToggle={() => onChange(!checked)} label={typeof title === "string" ? title : undefined} />
    </div>
  );
}
