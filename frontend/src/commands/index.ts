// The application's actions, once each; see registry.ts.
export {
  chordLabel,
  commandById,
  commandForKey,
  commandKeys,
  commands,
  commandTitle,
  handleSlashCommand,
  missionsPrefix,
  zoomAfter,
  zoomDefault,
  zoomMax,
  zoomMin,
  zoomStep,
} from "./registry";
export type { AppCommand, CommandContext, CommandId, KeyChord, KeyLike, SlashContext } from "./registry";
export { buildPrompt, compactKeep, compactMessages } from "./prompt";
