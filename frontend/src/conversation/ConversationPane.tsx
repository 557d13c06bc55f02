// The conversation as the window mounts it: the slice it draws and its handlers (useConversation.ts).
import { ConversationView } from "./ConversationView";
import { useConversation } from "./useConversation";

export function ConversationPane() {
  const props = useConversation();
  return props ? <ConversationView {...props} /> : null;
}
