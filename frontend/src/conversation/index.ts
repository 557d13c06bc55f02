export { playCompletionChime, chimePeakGain } from "./chime";
