// The title bar as the window mounts it: the slice it draws and its handlers (useTitleBar.ts).
import { TitleBar } from "./TitleBar";
import { useTitleBar } from "./useTitleBar";

export function TitleBarPane() {
  return <TitleBar {...useTitleBar()} />;
}
