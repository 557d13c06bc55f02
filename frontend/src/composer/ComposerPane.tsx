// The composer as the window mounts it: the slice it draws and its handlers (useComposer.ts).
import { Composer } from "./Composer";
import { useComposer } from "./useComposer";

export function ComposerPane() {
  return <Composer {...useComposer()} />;
}
