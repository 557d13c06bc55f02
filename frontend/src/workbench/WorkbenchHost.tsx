// The workbench pane as the window mounts it: the slice it draws and its callbacks (useWorkbench.ts).
import { useWorkbench } from "./useWorkbench";
import { WorkbenchPane } from "./WorkbenchPane";

export function WorkbenchHost() {
  const props = useWorkbench();
  return props ? <WorkbenchPane {...props} /> : null;
}
