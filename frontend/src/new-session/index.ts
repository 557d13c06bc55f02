export { NewSessionView, newSessionPlaceholder } from "./NewSessionView";
export type { NewSessionViewProps } from "./NewSessionView";
