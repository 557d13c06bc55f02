export { NewSessionView, newSessionPlaceholder } from "./NewSessionView";
export { NewSessionPane } from "./NewSessionPane";
export type { NewSessionViewProps } from "./NewSessionView";
