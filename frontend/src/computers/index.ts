export { ComputersPane } from "./ComputersPane";
export { ComputersView } from "./ComputersView";
export type { ComputersViewProps } from "./ComputersView";
