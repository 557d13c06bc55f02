// The settings window: a modal with the tab navigation on the left and the active tab on the
// right. It keeps no settings of its own; every control reports its change at once.
import {
  CreditCard,
  Cpu,
  Keyboard,
  Monitor,
  Palette,
  Plug,
  SlidersVertical,
  Sparkles,
  SwatchBook,
  X,
  type LucideIcon,
} from "lucide-react";
import type { ReactNode } from "react";
import type { HarnessTestResult } from "../agent/providers/config";
import type { Connector, McpServer, ModelEntry, Session, Settings, SettingsTabId, Skill } from "../model/types";
import { Modal } from "../ui";
import { settingsTabGroups, settingsTabs, type SettingsTabEntry } from "./tabs";
import { AccentColorTab } from "./tabs/AccentColorTab";
import { AgentHarnessTab } from "./tabs/AgentHarnessTab";
import { AppearanceTab } from "./tabs/AppearanceTab";
import { ConnectorsTab } from "./tabs/ConnectorsTab";
import { KeybindingsTab } from "./tabs/KeybindingsTab";
import { RuntimeTab, type RuntimeCommands } from "./tabs/RuntimeTab";
import { SessionDefaultsTab } from "./tabs/SessionDefaultsTab";
import { SkillsTab } from "./tabs/SkillsTab";
import { UsageTab } from "./tabs/UsageTab";
import "./settings.css";

const icons: Record<SettingsTabEntry["icon"], LucideIcon> = {
  palette: Palette,
  "swatch-book": SwatchBook,
  "sliders-vertical": SlidersVertical,
  keyboard: Keyboard,
  "credit-card": CreditCard,
  cpu: Cpu,
  plug: Plug,
  sparkles: Sparkles,
  monitor: Monitor,
};

export interface SettingsWindowProps {
  open: boolean;
  activeTab: SettingsTabId;
  settings: Settings;
  sessions: readonly Session[];
  models: readonly ModelEntry[];
  mcpServers: readonly McpServer[];
  connectors: readonly Connector[];
  skills: readonly Skill[];
  onClose: () => void;
  onSelectTab: (id: SettingsTabId) => void;
  onUpdateSettings: (patch: Partial<Settings>) => void;
  /** A provider's base or endpoint field was committed; the models there may be listed. */
  onCommitProviderAddress: () => void;
  onToggleMcpServer: (id: string) => void;
  onOpenAddMcp: () => void;
  onToggleConnector: (id: string) => void;
  onToggleSkill: (id: string) => void;
  /** The completion chime, for the runtime tab's test button. */
  playChime: (volume: number) => void;
  /** Tests hand in their own; the native commands otherwise. */
  runtimeCommands?: RuntimeCommands;
  testConnection?: (settings: Settings) => Promise<HarnessTestResult>;
}

function TabContent(p: SettingsWindowProps): ReactNode {
  switch (p.activeTab) {
    case "appearance":
      return <AppearanceTab settings={p.settings} onUpdateSettings={p.onUpdateSettings} />;
    case "accent":
      return <AccentColorTab settings={p.settings} onUpdateSettings={p.onUpdateSettings} />;
    case "session-defaults":
      return <SessionDefaultsTab settings={p.settings} models={p.models} onUpdateSettings={p.onUpdateSettings} />;
    case "keybindings":
      return <KeybindingsTab />;
    case "usage":
      return <UsageTab sessions={p.sessions} settings={p.settings} />;
    case "custom-models":
      return (
        <AgentHarnessTab
          settings={p.settings}
          onUpdateSettings={p.onUpdateSettings}
          onCommitAddress={p.onCommitProviderAddress}
          testConnection={p.testConnection}
        />
      );
    case "connectors":
      return (
        <ConnectorsTab
          mcpServers={p.mcpServers}
          connectors={p.connectors}
          onToggleMcpServer={p.onToggleMcpServer}
          onOpenAddMcp={p.onOpenAddMcp}
          onToggleConnector={p.onToggleConnector}
        />
      );
    case "skills":
      return <SkillsTab skills={p.skills} onToggleSkill={p.onToggleSkill} />;
    case "system-runtime":
      return <RuntimeTab soundEffects={p.settings.soundEffects} playChime={p.playChime} commands={p.runtimeCommands} />;
    default:
      return null;
  }
}

const windowSize = { height: 570, maxWidth: "95vw", maxHeight: "90vh" };

export function SettingsWindow(props: SettingsWindowProps) {
  const { open, activeTab, onClose, onSelectTab } = props;
  if (!open) return null;
  return (
    <Modal label="Settings" width={820} style={windowSize} onBackdrop={onClose}>
      <div className="settings-header">
        <span className="settings-header-title">Settings</span>
        <button type="button" className="icon-btn" aria-label="Close settings" onClick={onClose}>
          <X size={15} />
        </button>
      </div>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="Settings sections">
          {settingsTabGroups.map((group) => (
            <div key={group}>
              <div className="popover-section-label">{group}</div>
              {settingsTabs
                .filter((t) => t.group === group)
                .map((tab) => {
                  const Icon = icons[tab.icon];
                  return (
                    <button
                      key={tab.id}
                      type="button"
                      data-settings-tab={tab.id}
                      aria-current={tab.id === activeTab ? "page" : undefined}
                      className={
                        tab.id === activeTab
                          ? "sidebar-action-btn settings-nav-btn active"
                          : "sidebar-action-btn settings-nav-btn"
                      }
                      onClick={() => onSelectTab(tab.id)}
                    >
                      <Icon size={13.5} />
                      <span>{tab.label}</span>
                    </button>
                  );
                })}
            </div>
          ))}
        </nav>
        {/* Keyed by tab: a tab's local state starts over on every visit. */}
        <div className="settings-content" key={activeTab} data-settings-content={activeTab}>
          <TabContent {...props} />
        </div>
      </div>
    </Modal>
  );
}
