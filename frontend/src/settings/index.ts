export { SettingsPane } from "./SettingsPane";
export { SettingsWindow } from "./SettingsWindow";
export type { SettingsWindowProps } from "./SettingsWindow";
export { settingsTabs } from "./tabs";
