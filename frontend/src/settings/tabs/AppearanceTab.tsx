import type { Settings, Theme } from "../../model/types";
import { SettingsToggles, type SettingsToggle } from "../SettingsToggleRow";
import { SectionLabel, TabHeading } from "./TabHeading";

// Each card shows its own theme, whatever the current one is.
const themeCards: { id: Theme; name: string; background: string; color: string; line: string }[] = [
  { id: "dark", name: "Obsidian", background: "#0c0b0a", color: "#fdfcfb", line: "#060505 canvas · #ff5a00 accent" },
  { id: "light", name: "Alabaster", background: "#fcfafa", color: "#1d1a18", line: "#ffffff canvas · #ff5a00 accent" },
];

const toggles: readonly SettingsToggle[] = [
  {
    title: "Windows 11 Translucent Sidebar (Mica)",
    description: "Applies subtle backdrop translucency tinting to the left navigation sidebar.",
    key: "translucentSidebar",
  },
  {
    title: "Compact Session Density",
    description: "Tighter row spacing in the sidebar for managing many parallel agents.",
    key: "compactDensity",
  },
  {
    title: "Monospace Code Ligatures",
    description: "Enable Geist Mono ligatures in Code and Inline Diff views.",
    key: "codeLigatures",
  },
];

const fontSizes = [12, 13, 14] as const;

export function AppearanceTab({
  settings,
  onUpdateSettings,
}: {
  settings: Settings;
  onUpdateSettings: (patch: Partial<Settings>) => void;
}) {
  return (
    <div>
      <TabHeading title="Appearance" lead="Customize Frim Core UI theme, system translucency, and typography." />
      <SectionLabel>Theme</SectionLabel>
      <div className="settings-grid-2">
        {themeCards.map((card) => (
          <button
            key={card.id}
            type="button"
            className="settings-theme-card"
            aria-pressed={settings.theme === card.id}
            style={{
              background: card.background,
              color: card.color,
              borderColor: settings.theme === card.id ? "var(--accent-fill)" : "var(--border-inner)",
            }}
            onClick={() => onUpdateSettings({ theme: card.id })}
          >
            <span className="settings-theme-name">
              {card.id[0].toUpperCase() + card.id.slice(1)} ({card.name})
            </span>
            <span className="settings-theme-line">{card.line}</span>
          </button>
        ))}
      </div>
      <SettingsToggles toggles={toggles} settings={settings} onUpdateSettings={onUpdateSettings} />
      <div className="settings-block">
        <div className="settings-field-title">Interface Font Size</div>
        <div className="settings-note">Current: {settings.fontSize}px</div>
        <div className="settings-row" style={{ marginTop: 8 }}>
          {fontSizes.map((size) => (
            <button
              key={size}
              type="button"
              className={settings.fontSize === size ? "composer-pill active" : "composer-pill"}
              onClick={() => onUpdateSettings({ fontSize: size })}
            >
              {size}px
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
