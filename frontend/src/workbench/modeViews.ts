// The modes' views, one chunk fetched the first time any of them is shown: apart they would be
// four chunks, and their shared code (the code view, the diff reader, paths) more beside them.
export { DiffView } from "./DiffView";
export { FileExplorer } from "./FileExplorer";
export { Terminal } from "./Terminal";
export { BrowserPreview } from "./browser";
