import type { Session, SettingsTabId, ToastVariant, WorkbenchMode } from "../model/types";
import { compactMessages } from "./prompt";

/** What the slash commands may change; the layout binds it to the session controller. */
export interface SlashContext {
  activeSession: Session | undefined;
  setComposerText(text: string): void;
  updateActiveSession(updater: (session: Session) => Session): void;
  showWorkbench(mode: WorkbenchMode): void;
  openSettings(tab: SettingsTabId): void;
  pushToast(title: string, description?: string, variant?: ToastVariant): void;
  now(): number;
}

export const missionsPrefix = "Create a step-by-step multi-file Mission plan for: ";

export function handleSlashCommand(command: string, ctx: SlashContext): void {
  ctx.setComposerText("");
  switch (command) {
    case "/spec":
      ctx.updateActiveSession((s) => ({ ...s, specMode: !s.specMode }));
      ctx.pushToast("Spec Mode toggled", "Use Shift+Tab anytime to toggle Spec Mode", "info");
      return;
    case "/review":
      ctx.showWorkbench("diff");
      ctx.pushToast("Inline Code Review", "Click any line in Diff view to pin feedback for Frim Agent", "info");
      return;
    case "/compact": {
      const session = ctx.activeSession;
      const compacted = session ? compactMessages(session.messages, ctx.now()) : null;
      if (!compacted) {
        ctx.pushToast("Context already compact", "Fewer than 5 messages in this session.", "info");
        return;
      }
      // Compact what the session holds when the update lands, not the copy read above.
      const at = ctx.now();
      ctx.updateActiveSession((s) => ({ ...s, messages: compactMessages(s.messages, at) ?? s.messages }));
      ctx.pushToast("Context compacted", "Summarized older turns to save context tokens.", "success");
      return;
    }
    case "/model":
      ctx.openSettings("custom-models");
      return;
    case "/missions":
      ctx.updateActiveSession((s) => ({ ...s, specMode: true }));
      ctx.setComposerText(missionsPrefix);
      ctx.pushToast("Mission Spec Mode active", "Describe your objective to generate a structured plan.", "info");
      return;
    case "/clear":
      ctx.updateActiveSession((s) => ({ ...s, messages: [] }));
      ctx.pushToast("Timeline cleared", ctx.activeSession?.title, "info");
      return;
    case "/mcp":
      ctx.openSettings("connectors");
      return;
    default:
      ctx.setComposerText(command + " ");
  }
}
