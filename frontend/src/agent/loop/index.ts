// The agent engine: one user turn from prompt to answer.
export { missingKeyText, nativeAgentLoopEnv, runAgentLoop } from "./loop";
export {
  approvalPreview,
  approvalPreviewChars,
  deniedText,
  demoDelayMs,
  iterationLimitText,
  maxToolIterations,
  remoteCliTimeoutMs,
  resolveWireModel,
  streamUiThrottleMs,
  truncatedMark,
} from "./turn";
export { historyCharBudget, historyMessageChars, historyMessageLimit, trimHistory } from "./history";
export type { HistoryEntry } from "./history";
export type { AgentCallbacks, AgentLoopEnv, AgentTurnOutcome, AgentTurnRequest, ProviderFailure } from "./types";
