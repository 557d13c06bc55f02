export { SettingsPane } from "./SettingsPane";
export type { SettingsPaneProps } from "./SettingsPane";
export { SettingsWindow } from "./SettingsWindow";
export type { SettingsWindowProps } from "./SettingsWindow";
export { settingsTabs } from "./tabs";
