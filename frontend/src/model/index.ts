export * from "./types";
export * from "./defaults";
export * from "./seeds";
export * from "./skills";
export * from "./storage";
export * from "./format";
