import { readFileCharBudget } from "./definitions";

/** A tool path made absolute against the workspace root; confinement is the native side's job. */
export function resolveToolPath(root: string, path: string): string {
  if (path === "") return root;
  if (path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path)) return path;
  const separator = root.includes("\\") ? "\\" : "/";
  return root.replace(/[\\/]+$/, "") + separator + path.replace(/^[\\/]+/, "");
}

export { remoteCommandIn, shellQuote } from "../../workspace/client";

/**
 * A numbered window of a file for the model. The window ends before the character budget runs
 * out, but never empty: one line longer than the budget still comes whole.
 */
export function readFileWindow(text: string, startLine?: number, endLine?: number): string {
  const lines = text.split("\n");
  const total = lines.length;
  const start = Math.max(1, startLine ? Math.floor(startLine) : 1);
  const end = endLine ? Math.min(total, Math.floor(endLine)) : total;
  const rows: string[] = [];
  let used = 0;
  let last = start - 1;
  for (let n = start; n <= end; n++) {
    const row = `${n}: ${lines[n - 1]}`;
    if (rows.length > 0 && used + row.length > readFileCharBudget) break;
    rows.push(row);
    used += row.length + 1;
    last = n;
  }
  if (last < total || start > 1) {
    rows.push("", `[Showing lines ${start}-${last} of ${total}. Pass start_line=${last + 1} to read further.]`);
  }
  return rows.join("\n");
}
