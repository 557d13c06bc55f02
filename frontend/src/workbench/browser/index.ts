export { BrowserPreview } from "./BrowserPreview";
export type { BrowserPreviewProps } from "./BrowserPreview";
