export * from "./records";
export { isNativeRuntime, requireNativeRuntime } from "./runtime";
export type { FrimInternals, ShellEvent } from "./runtime";
export * from "./commands";
export * from "./stream";
export * from "./preview";
