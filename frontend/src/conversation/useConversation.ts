// What the conversation draws of the store (the open session, the running turn, the approval it
// waits for) and what its controls do.
import { useActions } from "../commands";
import { activeSessionOf, useSessionStore } from "../session";
import type { ConversationViewProps } from "./ConversationView";

/** Null while no session is open. */
export function useConversation(): ConversationViewProps | null {
  const a = useActions();
  const session = useSessionStore(activeSessionOf);
  const isStreaming = useSessionStore((s) => s.isStreaming);
  const pendingApproval = useSessionStore((s) => s.pendingApproval);
  if (!session) return null;
  return {
    session,
    isStreaming,
    pendingApproval,
    onToggleStep: a.toggleStep,
    onSelectFileTab: a.selectFileTab,
    onRetryPrompt: a.retryPrompt,
  };
}
