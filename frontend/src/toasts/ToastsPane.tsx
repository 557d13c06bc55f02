// The toasts as the window mounts them (useToasts.ts).
import { ToastStack } from "./ToastStack";
import { useToasts } from "./useToasts";

export function ToastsPane() {
  return <ToastStack {...useToasts()} />;
}
