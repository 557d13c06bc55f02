// What the new-session view draws of the store and what its controls do: its choices change the
// settings' defaults, and a prompt makes the session and runs its first turn.
import { resolveModelOverride } from "../agent/providers/config";
import { useActions } from "../commands";
import { nextInCycle, reasoningLevels } from "../model/defaults";
import { specModeToast } from "../commands";
import { listedModelId, usePickerModels, useSessionActions, useSessionStore } from "../session";
import type { NewSessionViewProps } from "./NewSessionView";

export function useNewSession(): NewSessionViewProps {
  const c = useSessionActions();
  const a = useActions();
  const workspaces = useSessionStore((s) => s.workspaces);
  const settings = useSessionStore((s) => s.settings);
  const mcpServers = useSessionStore((s) => s.mcpServers);
  const sshHosts = useSessionStore((s) => s.sshHosts);
  const models = usePickerModels();
  const modelOverride = useSessionStore((s) => resolveModelOverride(s.settings));
  // the button shows the listed entry a new session's turn is sent with (see turnModelId)
  const shownModelId = useSessionStore((s) => listedModelId(s.settings, ""));
  return {
    workspaces,
    models,
    modelOverride,
    settings: shownModelId === settings.defaultModelId ? settings : { ...settings, defaultModelId: shownModelId },
    mcpServers,
    sshHosts,
    onCreateSession: a.createSession,
    onAddWorkspace: a.addWorkspace,
    onRemoveWorkspace: a.removeWorkspace,
    onSelectModel: (id) => c.updateSettings({ defaultModelId: id }),
    onSelectReasoning: (level) => c.updateSettings({ defaultReasoning: level }),
    // Tab and Shift+Tab in the prompt box change a default the user may not be looking at: said
    // as in a session. The pills' own changes show under the pointer.
    onCycleReasoning: () => {
      const level = nextInCycle(reasoningLevels, c.getState().settings.defaultReasoning);
      c.updateSettings({ defaultReasoning: level });
      c.pushToast("Reasoning level", level.toUpperCase());
    },
    onSelectAutonomy: (level) => c.updateSettings({ defaultAutonomy: level }),
    onToggleSpecMode: (by) => {
      const on = !c.getState().settings.defaultSpecMode;
      c.updateSettings({ defaultSpecMode: on });
      if (by === "key") c.pushToast(specModeToast, on ? "ON" : "OFF");
    },
    onToggleMcpServer: a.toggleMcpServer,
    onOpenShortcuts: () => c.openOverlay({ kind: "shortcuts" }),
    onOpenSettingsMcp: () => a.openSettings("connectors"),
    onOpenComputers: () => c.set("activeView", "computers"),
  };
}
