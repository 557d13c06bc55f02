// Replies of the native commands, used unchanged.

export interface SystemRuntimeInfo {
  platform: string;
  arch: string;
  appVersion: string;
  hostName: string;
  homeDir: string;
  currentDir: string;
  webviewEngine: string;
  shellName: string;
  supportsMica: boolean;
}

/** Every field may be missing: a failed measurement answers an empty object. */
export interface SystemStatsInfo {
  cpuPercent?: number | null;
  memUsedGb?: number | null;
  memTotalGb?: number | null;
  uptimeSecs?: number | null;
}

/** Reply of `get_window_state` (the page does not ask for it; the shell answers it). */
export interface WindowStateInfo {
  isMaximized: boolean;
  isFullscreen: boolean;
  isFocused: boolean;
}

export interface FsEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  extension: string;
}

export interface EditFileResult {
  path: string;
  replacements: number;
  newContent: string;
}

export interface GrepMatch {
  file: string;
  line: number;
  text: string;
}

export interface GitFileStatus {
  status: string;
  path: string;
}

export interface GitWorkspaceStatus {
  isRepo: boolean;
  branch: string;
  files: GitFileStatus[];
  worktrees: string[];
}

export interface ShellCommandResult {
  command: string;
  cwd: string;
  cwdFallbackWarning: string | null;
  stdout: string;
  stderr: string;
  exitCode: number;
  durationMs: number;
}

export interface HttpJsonResponse {
  status: number;
  body: string;
  error: string | null;
}

export interface McpProbeResult {
  connected: boolean;
  toolsCount: number;
  toolNames: string[];
  serverName: string | null;
  message: string;
}

export type { UrlProbeResult } from "../model/types";

export interface LocalhostService {
  port: number;
  url: string;
  host: string;
  latencyMs: number;
  alive: boolean;
}

export interface NetworkCheckItem {
  label: string;
  host: string;
  reachable: boolean;
  latencyMs: number;
}

/** What every SSH command receives as `target`; optional keys are left out, not sent as null. */
export interface SshTarget {
  host: string;
  port?: number;
  user: string;
  authType?: string;
  keyPath?: string;
  keyPassphrase?: string;
  password?: string;
}

export interface SshProbeResult {
  ok: boolean;
  remoteUser: string | null;
  remoteHost: string | null;
  authMethod: string | null;
  message: string;
}

export interface SshFsEntry {
  name: string;
  path: string;
  kind: "directory" | "file";
  sizeBytes: number;
  modifiedAt: string;
}

export interface SshGrepMatch {
  file: string;
  line: number;
  text: string;
}

export interface SshEditResult {
  newContent: string;
  replacements: number;
}

/** Payload of the `frim-llm-stream` event. */
export interface LlmStreamEvent {
  key: string;
  kind: "line" | "status" | "end";
  line?: string;
  code?: string;
  exitCode?: number;
  cancelled?: boolean;
  stderr?: string;
  error?: string;
}

/** HTTP headers travel as ordered name/value pairs. */
export type HeaderPairs = ReadonlyArray<readonly [string, string]>;
