export { TitleBar, appVersion, dragRegionAttribute } from "./TitleBar";
export { TitleBarPane } from "./TitleBarPane";
export type { TitleBarProps } from "./TitleBar";
