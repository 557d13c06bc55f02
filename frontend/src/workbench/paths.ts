// Small rules of the explorer and the terminal, kept apart from the components.

/** The folder above `path`, or null where there is none ("/", a bare drive, a relative name). */
export function parentPath(path: string, remote: boolean): string | null {
  const separator = !remote && path.includes("\\") ? "\\" : "/";
  const segments = path.split(/[/\\]+/).filter((s) => s !== "");
  const rooted = path.startsWith("/");
  if (segments.length <= 1) return rooted && path !== "/" ? "/" : null;
  const kept = segments.slice(0, -1);
  return rooted ? `/${kept.join("/")}` : kept.join(separator);
}

/** "1023 B", "1.0 KB", "2048.0 KB". */
export function sizeLabel(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}

export const terminalHistoryLimit = 50;
export const terminalQuickCommands: readonly string[] = Object.freeze([
  "git status",
  "git diff --stat",
  "ls -la",
  "pwd",
]);

/** The history after running `command`: newest first, at most 50, repeats kept. */
export function pushHistory(history: readonly string[], command: string): string[] {
  return [command, ...history].slice(0, terminalHistoryLimit);
}

/** ArrowUp and ArrowDown in the terminal's field: the new position and the field's text. */
export function browseHistory(
  history: readonly string[],
  position: number,
  key: "ArrowUp" | "ArrowDown",
): { position: number; text: string } | null {
  if (key === "ArrowUp") {
    if (history.length === 0) return null;
    const next = Math.min(history.length - 1, position + 1);
    return { position: next, text: history[next] };
  }
  if (position <= 0) return { position: -1, text: "" };
  return { position: position - 1, text: history[position - 1] };
}

/** The text a file is written back with: a file read with CRLF line breaks keeps them. */
export function withOriginalLineBreaks(original: string, edited: string): string {
  if (!original.includes("\r\n")) return edited;
  return edited.replace(/\r?\n/g, "\r\n");
}

/** What a text area shows for a file: browsers hand back LF only, so CRLF is shown as LF. */
export function editableText(content: string): string {
  return content.replace(/\r\n/g, "\n");
}
