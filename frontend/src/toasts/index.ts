export { ToastStack } from "./ToastStack";
export type { ToastStackProps } from "./ToastStack";
