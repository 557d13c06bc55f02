export { ToastStack } from "./ToastStack";
export { ToastsPane } from "./ToastsPane";
export type { ToastStackProps } from "./ToastStack";
