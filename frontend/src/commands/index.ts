// The application's actions, once each; see registry.ts and actions/.
export { chordLabel, commandById, commandForKey, commandKeys, commands, commandTitle } from "./registry";
export type { CommandId, KeyLike } from "./registry";
export type { AppCommand, CommandContext, KeyChord, SlashContext } from "./types";
export { handleSlashCommand, missionsPrefix } from "./actions/composer";
export { zoomAfter, zoomDefault, zoomMax, zoomMin, zoomStep } from "./actions/window";
export { actionsOf, useActions } from "./actions";
export { sessionHost, sessionLink, specModeToast } from "./actions/session";
export type { SessionItemActions } from "./actions/session";
export type { WindowActions } from "./actions";
export { buildPrompt, compactKeep, compactMessages } from "./prompt";
