import type { AutonomyLevel, ModelEntry, ReasoningLevel, Settings } from "../../model/types";
import { SettingsToggles, type SettingsToggle } from "../SettingsToggleRow";
import { TabHeading } from "./TabHeading";

const reasoningChoices: [string, ReasoningLevel][] = [
  ["Off", "off"],
  ["Low", "low"],
  ["Medium", "medium"],
  ["High", "high"],
  ["Max", "max"],
];

const autonomyChoices: [string, AutonomyLevel][] = [
  ["Manual (Approve every tool)", "manual"],
  ["Auto · Low", "low"],
  ["Auto · Medium", "medium"],
  ["Auto · High", "high"],
];

const toggles: readonly SettingsToggle[] = [
  {
    title: "Start New Sessions in Spec Mode",
    description: "Require Frim Agent to present an implementation plan before editing files.",
    key: "defaultSpecMode",
  },
  {
    title: "Isolate Local Sessions in Git Worktrees",
    description: "Automatically check out a dedicated branch worktree per parallel session.",
    key: "isolateWorktrees",
  },
  {
    title: "Completion Audio Chime",
    description: "Play a subtle notification cue when a background agent finishes.",
    key: "soundEffects",
  },
];

function Select({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: [string, string][];
  onChange: (v: string) => void;
}) {
  return (
    <label className="settings-field">
      <span className="settings-field-label">{label}</span>
      <select className="frim-input" value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([text, id]) => (
          <option key={id} value={id}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

export interface SessionDefaultsTabProps {
  settings: Settings;
  models: readonly ModelEntry[];
  onUpdateSettings: (patch: Partial<Settings>) => void;
}

export function SessionDefaultsTab({ settings, models, onUpdateSettings }: SessionDefaultsTabProps) {
  // A stored id the list does not hold stays stored; the select falls back to its first entry.
  const modelValue = models.some((m) => m.id === settings.defaultModelId)
    ? settings.defaultModelId
    : (models[0]?.id ?? "");
  return (
    <div>
      <TabHeading title="Session Defaults" />
      <div className="settings-fields">
        <Select
          label="Default Model"
          value={modelValue}
          options={models.map((m) => [`${m.name} (${m.provider})`, m.id])}
          onChange={(id) => onUpdateSettings({ defaultModelId: id })}
        />
        <Select
          label="Default Reasoning Effort"
          value={settings.defaultReasoning}
          options={reasoningChoices}
          onChange={(v) => onUpdateSettings({ defaultReasoning: v as ReasoningLevel })}
        />
        <Select
          label="Default Autonomy Level"
          value={settings.defaultAutonomy}
          options={autonomyChoices}
          onChange={(v) => onUpdateSettings({ defaultAutonomy: v as AutonomyLevel })}
        />
      </div>
      <SettingsToggles toggles={toggles} settings={settings} onUpdateSettings={onUpdateSettings} />
    </div>
  );
}
