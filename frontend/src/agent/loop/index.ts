// The agent engine: one user turn from prompt to answer.
export {
  approvalPreview,
  approvalPreviewChars,
  deniedText,
  demoDelayMs,
  iterationLimitText,
  maxToolIterations,
  missingKeyText,
  nativeAgentLoopEnv,
  remoteCliTimeoutMs,
  resolveWireModel,
  runAgentLoop,
  streamUiThrottleMs,
  truncatedMark,
} from "./loop";
export { historyCharBudget, historyMessageChars, historyMessageLimit, trimHistory } from "./history";
export type { HistoryEntry } from "./history";
export type { AgentCallbacks, AgentLoopEnv, AgentTurnOutcome, AgentTurnRequest, ProviderFailure } from "./types";
