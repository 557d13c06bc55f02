// The agent's tools: what the model is told, how calls are gated and shown, how they run.
export * from "./definitions";
export { buildSystemPrompt } from "./prompt";
export { argText, describeToolCall, needsApproval } from "./display";
export type { ToolArgs, ToolCallDisplay } from "./display";
export { readFileWindow, remoteCommandIn, resolveToolPath, shellQuote } from "./text";
export { buildFileTab, computeLineDiff, lcsLineOps } from "./diff";
export type { LineDiff, LineOp } from "./diff";
export { executeTool, formatCommandOutput, missingCreateContent, nativeToolCommands, specModeRefusal } from "./execute";
export type { ExecuteToolOptions, FileModifiedHandler, ToolCommands, ToolOutcome } from "./execute";
