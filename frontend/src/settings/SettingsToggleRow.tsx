// One row of a settings tab: title and description on the left, the switch on the right; and a
// tab's block of such rows, one per switched setting.
import type { ReactNode } from "react";
import type { Settings } from "../model/types";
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
      <Switch
        checked={checked}
        onToggle={() => onChange(!checked)}
        label={typeof title === "string" ? title : undefined}
      />
    </div>
  );
}

/** The settings a switch turns on and off. */
export type SwitchedSetting = { [K in keyof Settings]-?: Settings[K] extends boolean ? K : never }[keyof Settings];

export interface SettingsToggle {
  title: string;
  description: string;
  key: SwitchedSetting;
}

export interface SettingsTogglesProps {
  toggles: readonly SettingsToggle[];
  settings: Settings;
  onUpdateSettings: (patch: Partial<Settings>) => void;
}

export function SettingsToggles({ toggles, settings, onUpdateSettings }: SettingsTogglesProps) {
  return (
    <div className="settings-block">
      {toggles.map((t) => (
        <SettingsToggleRow
          key={t.key}
          title={t.title}
          description={t.description}
          checked={Boolean(settings[t.key])}
          onChange={(value) => onUpdateSettings({ [t.key]: value })}
        />
      ))}
    </div>
  );
}
