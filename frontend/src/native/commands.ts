// One asynchronous wrapper per native command. Inside the desktop shell each sends its command
// with camelCase arguments; outside it answers a preview value, uses a web-platform fallback or
// rejects, so the page stays usable in an ordinary browser.
import type { Session } from "../model/types";
import { storageKeys, writeStored } from "../model/storage";
import * as preview from "./preview";
import type {
  EditFileResult,
  FsEntry,
  GitWorkspaceStatus,
  GrepMatch,
  HeaderPairs,
  HttpJsonResponse,
  LocalhostService,
  McpProbeResult,
  NetworkCheckItem,
  ShellCommandResult,
  SshEditResult,
  SshFsEntry,
  SshGrepMatch,
  SshProbeResult,
  SshTarget,
  SystemRuntimeInfo,
  SystemStatsInfo,
  UrlProbeResult,
} from "./records";
import { internals, invoke, invokeBody, isNativeRuntime, requireNativeRuntime } from "./runtime";

const ignore = () => {};

function openInBrowser(url: string, features: string): void {
  if (typeof window !== "undefined") window.open(url, "_blank", features);
}

// ---- window and system ----

export async function getSystemInfo(): Promise<SystemRuntimeInfo> {
  if (!isNativeRuntime()) return preview.previewSystemInfo();
  try {
    return await invoke("get_system_info");
  } catch {
    return preview.previewSystemInfo();
  }
}

export async function windowMinimize(): Promise<void> {
  if (!isNativeRuntime()) return;
  try {
    await invoke("window_minimize");
  } catch {
    await internals().window.minimize();
  }
}

export async function windowToggleMaximize(): Promise<boolean> {
  if (!isNativeRuntime()) return false;
  try {
    return await invoke("window_toggle_maximize");
  } catch {
    const win = internals().window;
    await win.toggleMaximize();
    return Boolean(await win.isMaximized());
  }
}

export async function windowToggleFullscreen(): Promise<boolean> {
  if (isNativeRuntime()) return invoke("window_toggle_fullscreen");
  if (typeof document === "undefined") return false;
  if (document.fullscreenElement) {
    await document.exitFullscreen().catch(ignore);
    return false;
  }
  await document.documentElement.requestFullscreen().catch(ignore);
  return true;
}

export async function windowOpenNew(): Promise<void> {
  if (isNativeRuntime()) {
    await invoke("window_open_new");
    return;
  }
  if (typeof window !== "undefined") openInBrowser(window.location.href, "width=1200,height=800");
}

export async function windowClose(): Promise<void> {
  if (!isNativeRuntime()) return;
  try {
    await invoke("window_close");
  } catch {
    await internals().window.close();
  }
}

/** Hands the pointer to the window manager; there is no named command for it. */
export async function startWindowDrag(): Promise<void> {
  if (!isNativeRuntime()) return;
  try {
    await internals().window.startDragging();
  } catch {
    // a drag that cannot start is of no interest to anyone
  }
}

export async function setWindowTheme(theme: string): Promise<void> {
  if (!isNativeRuntime()) return;
  await invoke("set_window_theme", { theme }).catch(ignore);
}

export async function getSystemStats(): Promise<SystemStatsInfo> {
  if (!isNativeRuntime()) return {};
  try {
    return await invoke("get_system_stats");
  } catch {
    return {};
  }
}

export async function runNetworkDiagnostics(): Promise<NetworkCheckItem[]> {
  if (!isNativeRuntime()) return preview.previewNetworkChecks();
  return invoke("run_network_diagnostics");
}

// ---- browser preview and links ----

export async function checkLocalhostUrls(ports?: readonly number[] | null): Promise<LocalhostService[]> {
  if (!isNativeRuntime()) return preview.previewLocalhostServices();
  try {
    return await invoke("check_localhost_urls", { ports: ports ?? null });
  } catch {
    return [];
  }
}

export async function probeUrlMetadata(url: string): Promise<UrlProbeResult> {
  if (!isNativeRuntime()) return preview.previewUrlProbe(url);
  return invoke("probe_url_metadata", { url });
}

export async function openNativeBrowserTab(title: string, url: string): Promise<void> {
  if (isNativeRuntime()) {
    await invoke("open_native_browser_tab", { title, url });
    return;
  }
  openInBrowser(url, "noopener,noreferrer");
}

export async function openExternalUrl(url: string): Promise<void> {
  if (isNativeRuntime()) {
    await invoke("open_external_url", { url });
    return;
  }
  openInBrowser(url, "noopener,noreferrer");
}

// ---- local workspace ----

export async function listDirectory(path: string): Promise<FsEntry[]> {
  if (!isNativeRuntime()) return preview.previewDirectory(path);
  return invoke("list_directory", { path });
}

export async function readWorkspaceFile(path: string, workspaceRoot?: string | null): Promise<string> {
  if (!isNativeRuntime()) return preview.previewFileText(path);
  return invoke("read_workspace_file", { path, workspaceRoot: workspaceRoot ?? null });
}

export async function writeWorkspaceFile(workspaceRoot: string, path: string, content: string): Promise<void> {
  if (!isNativeRuntime()) return;
  await invoke("write_workspace_file", { workspaceRoot, path, content });
}

export async function editWorkspaceFile(
  workspaceRoot: string,
  path: string,
  oldStr: string,
  newStr: string,
  replaceAll = false,
): Promise<EditFileResult> {
  if (!isNativeRuntime()) return { path, replacements: 1, newContent: newStr };
  return invoke("edit_workspace_file", { workspaceRoot, path, oldStr, newStr, replaceAll });
}

export async function grepWorkspace(cwd: string, pattern: string, maxResults = 30): Promise<GrepMatch[]> {
  if (!isNativeRuntime()) {
    return [{ file: "src/services/auth/index.ts", line: 7, text: `// Browser preview match for "${pattern}"` }];
  }
  return invoke("grep_workspace", { cwd, pattern, maxResults });
}

export async function gitWorkspaceStatus(cwd: string): Promise<GitWorkspaceStatus> {
  if (!isNativeRuntime()) return preview.previewGitStatus(cwd);
  return invoke("git_workspace_status", { cwd });
}

export async function gitFileDiff(cwd: string, relPath: string): Promise<string> {
  if (!isNativeRuntime()) return "";
  return invoke("git_file_diff", { cwd, relPath });
}

/** The time limit is always left to the native default. */
export async function runShellCommand(cwd: string, command: string): Promise<ShellCommandResult> {
  if (!isNativeRuntime()) return preview.previewShellResult({ cwd, command });
  return invoke("run_shell_command", { cwd, command, timeoutMs: null });
}

export async function showInFolder(path: string): Promise<void> {
  if (!isNativeRuntime()) throw new Error("Show in Folder requires the native desktop runtime.");
  await invoke("show_in_folder", { path });
}

export async function openInVscode(path: string): Promise<void> {
  if (!isNativeRuntime()) throw new Error("Launching VS Code requires the native desktop runtime.");
  await invoke("open_in_vscode", { path });
}

export async function mcpProbeServer(transport: string, command: string): Promise<McpProbeResult> {
  if (!isNativeRuntime()) return preview.previewMcpProbe();
  return invoke("mcp_probe_server", { transport, command });
}

// ---- HTTP ----

function headersOf(pairs: HeaderPairs): Headers {
  const headers = new Headers();
  for (const [name, value] of pairs) headers.set(name, value); // a later pair of the same name wins
  return headers;
}

/** A request made by the page itself, for the browser preview. */
export async function pageRequest(
  method: "GET" | "POST",
  url: string,
  headers: HeaderPairs,
  body?: string,
): Promise<{ status: number; body: string }> {
  const response = await fetch(url, { method, headers: headersOf(headers), body });
  return { status: response.status, body: await response.text() };
}

export async function llmHttpPost(url: string, headers: HeaderPairs, body: string): Promise<HttpJsonResponse> {
  if (isNativeRuntime()) return invoke("llm_http_post", { url, headers, body });
  try {
    const reply = await pageRequest("POST", url, headers, body);
    return { status: reply.status, body: reply.body, error: null };
  } catch (e) {
    return { status: 0, body: "", error: String(e) };
  }
}

// ---- sessions ----

/**
 * Saved text that is not a JSON list is not "no sessions": answering null there would let the
 * seed list be saved over the user's history, so it is reported as a failure instead.
 */
function sessionsFromText(text: string | null): Session[] | null {
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  if (!Array.isArray(parsed))
    throw new Error("The saved sessions are unreadable (not a JSON list); they are left untouched.");
  return parsed as Session[];
}

export async function loadPersistedSessions(): Promise<Session[] | null> {
  if (isNativeRuntime()) return sessionsFromText(await invoke("load_persisted_sessions", {}));
  // Read storage directly: a storage that throws must fail the load, not look empty.
  return sessionsFromText(localStorage.getItem(storageKeys.sessions));
}

/** The list may hold entries that are not sessions: stored ones this window cannot show. */
/**
 * Moves saved sessions that cannot be loaded aside, under a new name that nothing else has, so
 * that this run's sessions can be saved without writing over them. Answers where they went;
 * null when nothing was moved (nothing there, or they can be loaded after all).
 */
export async function setAsidePersistedSessions(): Promise<string | null> {
  if (isNativeRuntime()) return invoke("load_persisted_sessions", { setAside: true });
  const text = localStorage.getItem(storageKeys.sessions);
  if (text === null) return null;
  try {
    if (Array.isArray(JSON.parse(text))) return null;
  } catch {
    // set aside below
  }
  let key = `${storageKeys.sessions}.unreadable-${Date.now()}`;
  while (localStorage.getItem(key) !== null) key += "-";
  localStorage.setItem(key, text);
  localStorage.removeItem(storageKeys.sessions);
  return key;
}

export async function savePersistedSessions(sessions: readonly unknown[]): Promise<void> {
  return savePersistedSessionsText(JSON.stringify(sessions));
}

/** Stores the sessions document already serialised. */
export async function savePersistedSessionsText(data: string): Promise<void> {
  if (isNativeRuntime()) {
    await invoke("save_persisted_sessions", { data });
    return;
  }
  writeStored(storageKeys.sessions, data);
}

/**
 * Stores the sessions document from a request body made elsewhere (off the page's main
 * thread): the UTF-8 JSON of the command's arguments, `{"data": text}`. For a large history,
 * encoding that body is the costly part of a save; here it is only handed over.
 */
export async function savePersistedSessionsBody(body: ArrayBuffer): Promise<void> {
  await invokeBody("save_persisted_sessions", body);
}

// ---- SSH ----

export async function sshProbeConnection(target: SshTarget): Promise<SshProbeResult> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH probe");
  return invoke("ssh_probe_connection", { target });
}

export async function sshExecCommand(
  target: SshTarget,
  command: string,
  timeoutMs?: number | null,
): Promise<ShellCommandResult> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH exec");
  return invoke("ssh_exec_command", { target, command, timeoutMs: timeoutMs ?? null });
}

export async function sshReadWorkspaceFile(
  target: SshTarget,
  workspaceRoot: string | null | undefined,
  path: string,
): Promise<string> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH file read");
  return invoke("ssh_read_workspace_file", { target, workspaceRoot: workspaceRoot ?? null, path });
}

export async function sshWriteWorkspaceFile(
  target: SshTarget,
  workspaceRoot: string | null | undefined,
  path: string,
  content: string,
): Promise<null> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH file write");
  return invoke("ssh_write_workspace_file", { target, workspaceRoot: workspaceRoot ?? null, path, content });
}

export async function sshEditWorkspaceFile(
  target: SshTarget,
  workspaceRoot: string | null | undefined,
  path: string,
  oldStr: string,
  newStr: string,
  replaceAll = false,
): Promise<SshEditResult> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH file edit");
  return invoke("ssh_edit_workspace_file", {
    target,
    workspaceRoot: workspaceRoot ?? null,
    path,
    oldStr,
    newStr,
    replaceAll,
  });
}

export async function sshListDirectory(
  target: SshTarget,
  workspaceRoot: string | null | undefined,
  path: string,
): Promise<SshFsEntry[]> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH directory listing");
  return invoke("ssh_list_directory", { target, workspaceRoot: workspaceRoot ?? null, path });
}

export async function sshGrepWorkspace(
  target: SshTarget,
  workspaceRoot: string | null | undefined,
  cwd: string,
  pattern: string,
  maxResults?: number | null,
): Promise<SshGrepMatch[]> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH grep");
  return invoke("ssh_grep_workspace", {
    target,
    workspaceRoot: workspaceRoot ?? null,
    cwd,
    pattern,
    maxResults: maxResults ?? null,
  });
}

export async function sshGitStatus(target: SshTarget, path: string): Promise<GitWorkspaceStatus> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH git status");
  return invoke("ssh_git_status", { target, path });
}

export async function sshGitFileDiff(target: SshTarget, path: string, relPath: string): Promise<string> {
  if (!isNativeRuntime()) return requireNativeRuntime("SSH git diff");
  return invoke("ssh_git_file_diff", { target, path, relPath });
}
