export { BrowserPreview } from "./BrowserPreview";
export type { BrowserPreviewProps, ViewportPreset } from "./BrowserPreview";
export { BUILTIN_URL, normalizePreviewUrl, previewTabTitle } from "./address";
