// The platform's clipboard, for the views and actions that copy a link, a file or a block.
/** Writes text to the clipboard; a missing clipboard or a refusal is not worth a message. */
export function writeClipboard(text: string): void {
  try {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    clipboard?.writeText(text).catch(() => {});
  } catch {
    // some engines throw synchronously outside a secure context
  }
}
