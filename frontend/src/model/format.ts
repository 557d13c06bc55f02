import type { FileLang } from "./types";

/** Uptime for the local computer card: "2d 3h", "4h 12m" or "7m". */
export function formatUptime(seconds: number | null | undefined): string | null {
  if (seconds === null || seconds === undefined) return null;
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor((seconds % 86400) / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (days >= 1) return `${days}d ${hours}h`;
  if (hours >= 1) return `${hours}h ${minutes}m`;
  return `${minutes}m`;
}

/** A turn's length as shown in the session header: "42s", or "3m 07s" from a minute on. */
export function formatDurationLabel(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  if (total < 60) return `${total}s`;
  const rest = total % 60;
  return `${Math.floor(total / 60)}m ${String(rest).padStart(2, "0")}s`;
}

/** Agent-made tabs are keyed by path so that repeated edits of one file share a tab. */
export function agentFileTabId(path: string): string {
  return "file-agent-" + path.replace(/[^A-Za-z0-9]/g, "_");
}

const knownLangs: readonly FileLang[] = ["tsx", "json", "proto", "md"];

export function fileLangOf(name: string): FileLang {
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  return (knownLangs as readonly string[]).includes(ext) ? (ext as FileLang) : "ts";
}
