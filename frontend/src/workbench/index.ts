export { WorkbenchHost } from "./WorkbenchHost";
export { WorkbenchPane } from "./WorkbenchPane";
export type { WorkbenchPaneProps } from "./WorkbenchPane";
export { loadWorkbenchModes } from "./modes";
