export { playCompletionChime, chimePeakGain } from "./chime";
export { ConversationView } from "./ConversationView";
export { ConversationPane } from "./ConversationPane";
export type { ConversationViewProps } from "./ConversationView";
export { ApprovalCard } from "./ApprovalCard";
export { followThresholdPx, isNearBottom, retryPromptFor } from "./timeline";
