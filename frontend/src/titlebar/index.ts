export { TitleBar, appVersion, dragRegionAttribute } from "./TitleBar";
export type { TitleBarProps } from "./TitleBar";
