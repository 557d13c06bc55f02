// The session header as the window mounts it: the slice it draws and its handlers (useSessionHeader.ts).
import { SessionHeader } from "./SessionHeader";
import { useSessionHeader } from "./useSessionHeader";

export function SessionHeaderPane() {
  const props = useSessionHeader();
  return props ? <SessionHeader {...props} /> : null;
}
