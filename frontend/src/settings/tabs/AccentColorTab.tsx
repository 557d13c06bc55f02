import { useState, type KeyboardEvent } from "react";
import type { Settings } from "../../model/types";
import { accentPresets, defaultAccentColor } from "../../styles/accent";
import { committedAccent, currentAccent, invalidHexMessage, presetOf } from "../accent";
import { SectionLabel, TabHeading } from "./TabHeading";

export interface AccentColorTabProps {
  settings: Settings;
  onUpdateSettings: (patch: Partial<Settings>) => void;
}

/** The hex field and its message; a new stored colour starts it over with that text. */
function HexEntry({ stored, onCommit }: { stored: string; onCommit: (hex: string) => void }) {
  const [entry, setEntry] = useState(stored);
  const [invalid, setInvalid] = useState(false);
  const commit = () => {
    const hex = committedAccent(entry);
    if (hex === null) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    onCommit(hex);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") commit();
  };
  return (
    <div className="settings-accent-entry">
      <input
        className="frim-input settings-mono"
        style={{ width: 110, borderColor: invalid ? "var(--error-fill)" : undefined }}
        placeholder="#ff5a00"
        aria-label="Accent hex color"
        aria-invalid={invalid}
        value={entry}
        onChange={(e) => {
          setEntry(e.target.value);
          setInvalid(false);
        }}
        onBlur={commit}
        onKeyDown={onKeyDown}
      />
      {invalid && (
        <span className="settings-error" role="alert">
          {invalidHexMessage}
        </span>
      )}
    </div>
  );
}

export function AccentColorTab({ settings, onUpdateSettings }: AccentColorTabProps) {
  const stored = settings.accentColor;
  const color = currentAccent(stored);
  const isPreset = presetOf(color) !== undefined;

  return (
    <div>
      <TabHeading
        title="Accent Color"
        lead="Recolor every accent element — buttons, links, active states, diff markers, and session indicators. Applies instantly and persists across restarts."
      />
      <div className="settings-accent-grid">
        {accentPresets.map((preset) => {
          const selected = preset.hex === color;
          return (
            <button
              key={preset.id}
              type="button"
              title={preset.name}
              aria-pressed={selected}
              className={selected ? "settings-accent-preset selected" : "settings-accent-preset"}
              onClick={() => onUpdateSettings({ accentColor: preset.hex })}
            >
              <span
                className="settings-accent-swatch"
                style={{
                  background: preset.hex,
                  boxShadow: selected ? `0 0 0 2px var(--bg-canvas), 0 0 0 3.5px ${preset.hex}` : undefined,
                }}
              />
              <span className="settings-accent-name">{preset.name}</span>
            </button>
          );
        })}
      </div>
      <div className="settings-row settings-accent-custom">
        <label className="settings-accent-picker" title="Pick a custom accent color">
          <input type="color" value={color} onChange={(e) => onUpdateSettings({ accentColor: e.target.value })} />
          <span>Custom color</span>
        </label>
        <HexEntry key={stored} stored={stored} onCommit={(hex) => onUpdateSettings({ accentColor: hex })} />
        {!isPreset && <span className="settings-badge settings-mono">Custom</span>}
        <button
          type="button"
          className="btn-secondary"
          style={{ marginLeft: "auto" }}
          disabled={color === defaultAccentColor}
          onClick={() => onUpdateSettings({ accentColor: defaultAccentColor })}
        >
          Reset to Frim Orange
        </button>
      </div>
      <SectionLabel>Live Preview</SectionLabel>
      <div className="settings-panel settings-row settings-accent-preview" aria-hidden="true">
        <button type="button" className="btn-primary" tabIndex={-1}>
          Primary Action
        </button>
        <button type="button" className="btn-secondary" tabIndex={-1}>
          Secondary
        </button>
        <span className="composer-pill active">
          <span className="orange-dot pulsing" />
          Active Session
        </span>
        <span className="level-meter">
          <span className="level-bar filled" />
          <span className="level-bar filled" />
          <span className="level-bar filled" />
        </span>
        <span className="settings-mono" style={{ color: "var(--accent-text)", fontSize: 11.5 }}>
          accent-text · {color}
        </span>
      </div>
    </div>
  );
}
