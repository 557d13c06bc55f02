// A session's pane and the workbench beside it are fetched together after the first frame
// (loadSessionViewsAfterFirstFrame), so they come as one chunk: the code they share, the
// conversation's and the workbench's, travels once, without chunks of its own.
export { SessionPane } from "./SessionPane";
export { WorkbenchHost, loadWorkbenchModes } from "../workbench";
