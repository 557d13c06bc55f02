// The settings window as the window's overlay: it reads the slices it draws from the session
// store and reports each change to the session controller.
import { useMemo } from "react";
import { useActions } from "../commands";
import { playCompletionChime } from "../conversation";
import type { Connector, Skill } from "../model/types";
import { computePickerModels, shallowEqual, useSessionActions, useSessionStore, type SessionState } from "../session";
import { SettingsWindow } from "./SettingsWindow";

const slice = (s: SessionState) => ({
  activeTab: s.settingsTab,
  settings: s.settings,
  mcpServers: s.mcpServers,
  connectors: s.connectors,
  skills: s.skills,
});

const noSessions: SessionState["sessions"] = [];

function flipConnector(c: Connector): Connector {
  if (!c.connected) return { ...c, connected: true, account: "Frim Workspace" };
  const next = { ...c, connected: false };
  delete next.account;
  return next;
}

const flipSkill = (id: string) => (list: Skill[]) => list.map((s) => (s.id === id ? { ...s, enabled: !s.enabled } : s));

export function SettingsPane() {
  const c = useSessionActions();
  // Switching a server on probes it; that lives with the window's other MCP actions.
  const { toggleMcpServer } = useActions();
  const s = useSessionStore(slice, shallowEqual);
  // Only the usage tab draws the sessions, which change with every streamed token.
  const sessions = useSessionStore((state) => (state.settingsTab === "usage" ? state.sessions : noSessions));
  const models = useMemo(() => computePickerModels(s.settings), [s.settings]);

  const toggleConnector = (id: string) => {
    const connector = c.getState().connectors.find((x) => x.id === id);
    if (!connector) return;
    c.set("connectors", (list) => list.map((x) => (x.id === id ? flipConnector(x) : x)));
    c.pushToast(`${connector.connected ? "Disconnected" : "Connected"} ${connector.name}`);
  };

  return (
    <SettingsWindow
      open
      {...s}
      sessions={sessions}
      models={models}
      onClose={() => c.closeOverlay("settings")}
      onSelectTab={(tab) => c.set("settingsTab", tab)}
      onUpdateSettings={c.updateSettings}
      onCommitProviderAddress={c.commitProviderAddress}
      onToggleMcpServer={toggleMcpServer}
      onOpenAddMcp={() => c.openOverlay({ kind: "addMcp" })}
      onToggleConnector={toggleConnector}
      onToggleSkill={(id) => c.set("skills", flipSkill(id))}
      playChime={playCompletionChime}
    />
  );
}
