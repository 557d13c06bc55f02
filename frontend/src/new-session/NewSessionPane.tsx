// The new-session view as the window mounts it: the slice it draws and its handlers (useNewSession.ts).
import { NewSessionView } from "./NewSessionView";
import { useNewSession } from "./useNewSession";

export function NewSessionPane() {
  return <NewSessionView {...useNewSession()} />;
}
