// The composer's actions: sending the prompt, its attachments, and the slash commands.
import { slashCommands } from "../../model/defaults";
import type { SessionActions } from "../../session";
import { activeSessionOf } from "../../session";
import { buildPrompt, compactMessages } from "../prompt";
import type { AppCommand, SlashContext } from "../types";

export const missionsPrefix = "Create a step-by-step multi-file Mission plan for: ";

const slashOf = (cmd: string) => {
  const row = slashCommands.find((c) => c.cmd === cmd);
  if (!row) throw new Error(`no slash command ${cmd}`);
  return row;
};

/** The slash commands; their order is the composer menu's, from `slashCommands`. */
export const slashTable: readonly AppCommand<SlashContext>[] = [
  {
    id: "slash.spec",
    title: "Toggle Spec Mode",
    slash: slashOf("/spec"),
    run(ctx) {
      ctx.updateActiveSession((s) => ({ ...s, specMode: !s.specMode }));
      ctx.pushToast("Spec Mode toggled", "Use Shift+Tab anytime to toggle Spec Mode", "info");
    },
  },
  {
    id: "slash.review",
    title: "Inline Code Review",
    slash: slashOf("/review"),
    run(ctx) {
      ctx.showWorkbench("diff");
      ctx.pushToast("Inline Code Review", "Click any line in Diff view to pin feedback for Frim Agent", "info");
    },
  },
  {
    id: "slash.missions",
    title: "Plan a Mission",
    slash: slashOf("/missions"),
    run(ctx) {
      ctx.updateActiveSession((s) => ({ ...s, specMode: true }));
      ctx.setComposerText(missionsPrefix);
      ctx.pushToast("Mission Spec Mode active", "Describe your objective to generate a structured plan.", "info");
    },
  },
  {
    id: "slash.compact",
    title: "Compact Context",
    slash: slashOf("/compact"),
    run(ctx) {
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
    },
  },
  {
    id: "slash.model",
    title: "Choose Model",
    slash: slashOf("/model"),
    run: (ctx) => ctx.openSettings("custom-models"),
  },
  {
    id: "slash.mcp",
    title: "Manage MCP Servers",
    slash: slashOf("/mcp"),
    run: (ctx) => ctx.openSettings("connectors"),
  },
  {
    id: "slash.clear",
    title: "Clear Timeline",
    slash: slashOf("/clear"),
    run(ctx) {
      ctx.updateActiveSession((s) => ({ ...s, messages: [] }));
      ctx.pushToast("Timeline cleared", ctx.activeSession?.title, "info");
    },
  },
];

/** Runs a slash command the composer's menu gives; any other text goes back with a blank. */
export function handleSlashCommand(command: string, ctx: SlashContext): void {
  ctx.setComposerText("");
  const found = slashTable.find((c) => c.slash?.cmd === command);
  if (found) found.run(ctx);
  else ctx.setComposerText(command + " ");
}

/** `context`: what a slash command runs against, as the state is at the call. */
export function composerActions(c: SessionActions, context: () => SlashContext) {
  return {
    submitPrompt() {
      const session = activeSessionOf(c.getState());
      const { composerText, attachments } = c.getState();
      if (composerText.trim() === "" || !session) return;
      const prompt = buildPrompt(composerText, attachments);
      c.set("composerText", "");
      c.set("attachments", []);
      void c.runTurn(session.id, prompt, session.specMode);
    },

    slashCommand(command: string) {
      handleSlashCommand(command, context());
    },

    addAttachment(path: string) {
      c.set("attachments", (list) => (list.includes(path) ? list : [...list, path]));
    },

    removeAttachment(path: string) {
      c.set("attachments", (list) => list.filter((p) => p !== path));
    },
  };
}
