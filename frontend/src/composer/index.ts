export { ComposerPane } from "./ComposerPane";
export { Composer, autonomyRows, defaultComposerPlaceholder, specModePlaceholder } from "./Composer";
export type { ComposerProps } from "./Composer";
export { LevelMeter, levelBars } from "./LevelMeter";
export { slashMatches } from "./slash";
