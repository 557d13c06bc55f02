// What the composer draws of the store and what its controls do: the text, the attachments, the
// open session's choices (a streamed token changes none of them) and the window's actions.
import { useActions } from "../commands";
import {
  activeSessionOf,
  listedModelId,
  shallowEqual,
  usePickerModels,
  useSessionActions,
  useSessionStore,
  type SessionState,
} from "../session";
import { resolveModelOverride } from "../agent/providers/config";
import type { ComposerProps } from "./Composer";

const composerSessionOf = (s: SessionState) => {
  const session = activeSessionOf(s);
  return {
    id: session?.id,
    // the entry the turn is sent with (see turnModelId)
    modelId: listedModelId(s.settings, session?.modelId ?? ""),
    reasoning: session?.reasoning ?? "medium",
    autonomy: session?.autonomy ?? "manual",
    specMode: session?.specMode ?? false,
    remoteHostId: session?.remoteHostId,
  } as const;
};

export function useComposer(): ComposerProps {
  const c = useSessionActions();
  const a = useActions();
  const text = useSessionStore((s) => s.composerText);
  const isStreaming = useSessionStore((s) => s.isStreaming);
  const attachments = useSessionStore((s) => s.attachments);
  const mcpServers = useSessionStore((s) => s.mcpServers);
  const sshHosts = useSessionStore((s) => s.sshHosts);
  const session = useSessionStore(composerSessionOf, shallowEqual);
  const models = usePickerModels();
  const modelOverride = useSessionStore((s) => resolveModelOverride(s.settings));
  return {
    value: text,
    isStreaming,
    models,
    selectedModelId: session.modelId,
    modelOverride,
    reasoning: session.reasoning,
    autonomy: session.autonomy,
    specMode: session.specMode,
    mcpServers,
    sshHosts,
    remoteHostId: session.remoteHostId,
    sshHostCount: sshHosts.length,
    attachments,
    focusKey: session.id,
    onChange: (value) => c.set("composerText", value),
    onSubmit: a.submitPrompt,
    onStopStreaming: () => a.stopWithToast("Execution interrupted cleanly."),
    onSelectModel: a.selectModel,
    onSelectReasoning: a.selectReasoning,
    onCycleReasoning: a.cycleReasoning,
    onSelectAutonomy: a.selectAutonomy,
    onToggleSpecMode: (by) => a.toggleSpecMode(by === "key"),
    onToggleMcpServer: a.toggleMcpServer,
    onAddAttachment: a.addAttachment,
    onRemoveAttachment: a.removeAttachment,
    onOpenShortcuts: () => c.openOverlay({ kind: "shortcuts" }),
    onOpenSettingsMcp: () => a.openSettings("connectors"),
    onOpenComputers: () => c.set("activeView", "computers"),
    onSelectRemoteHost: a.selectRemoteHost,
    onSlashCommand: a.slashCommand,
  };
}
