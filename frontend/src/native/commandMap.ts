// The forty native commands as the page sees them: each name with the JSON arguments it sends
// and the reply it gets. `invoke` takes only these names and these arguments, the preview
// values answer these replies, and the browser tests' fake shell implements this map, so a
// misspelt name or a missing argument fails to compile.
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
  WindowStateInfo,
} from "./records";

type None = Record<string, never>;

interface Command<Args, Reply> {
  args: Args;
  reply: Reply;
}

export interface NativeCommandMap {
  window_close: Command<None, null>;
  window_minimize: Command<None, null>;
  window_toggle_maximize: Command<None, boolean>;
  window_toggle_fullscreen: Command<None, boolean>;
  window_open_new: Command<None, null>;
  get_window_state: Command<None, WindowStateInfo>;
  set_window_theme: Command<{ theme: string }, null>;
  get_system_info: Command<None, SystemRuntimeInfo>;
  get_system_stats: Command<None, SystemStatsInfo>;
  /** With `setAside`: moves a file that cannot be loaded aside and answers where to (null: nothing moved). */
  load_persisted_sessions: Command<{ setAside?: true }, string | null>;
  save_persisted_sessions: Command<{ data: string }, null>;
  list_directory: Command<{ path: string }, FsEntry[]>;
  read_workspace_file: Command<{ path: string; workspaceRoot: string | null }, string>;
  write_workspace_file: Command<{ workspaceRoot: string; path: string; content: string }, null>;
  edit_workspace_file: Command<
    { workspaceRoot: string; path: string; oldStr: string; newStr: string; replaceAll: boolean | null },
    EditFileResult
  >;
  grep_workspace: Command<{ cwd: string; pattern: string; maxResults: number | null }, GrepMatch[]>;
  git_workspace_status: Command<{ cwd: string }, GitWorkspaceStatus>;
  git_file_diff: Command<{ cwd: string; relPath: string }, string>;
  run_shell_command: Command<{ cwd: string; command: string; timeoutMs: number | null }, ShellCommandResult>;
  open_in_vscode: Command<{ path: string }, null>;
  show_in_folder: Command<{ path: string }, null>;
  http_get: Command<{ url: string; headers: HeaderPairs }, HttpJsonResponse>;
  llm_http_post: Command<{ url: string; headers: HeaderPairs; body: string }, HttpJsonResponse>;
  llm_http_stream_post: Command<{ url: string; headers: HeaderPairs; body: string; streamKey: string }, null>;
  llm_http_stream_cancel: Command<{ streamKey: string }, boolean>;
  mcp_probe_server: Command<{ transport: string; command: string }, McpProbeResult>;
  probe_url_metadata: Command<{ url: string }, UrlProbeResult>;
  check_localhost_urls: Command<{ ports: readonly number[] | null }, LocalhostService[]>;
  run_network_diagnostics: Command<None, NetworkCheckItem[]>;
  open_external_url: Command<{ url: string }, null>;
  open_native_browser_tab: Command<{ title: string; url: string }, null>;
  ssh_probe_connection: Command<{ target: SshTarget }, SshProbeResult>;
  ssh_exec_command: Command<{ target: SshTarget; command: string; timeoutMs: number | null }, ShellCommandResult>;
  ssh_list_directory: Command<{ target: SshTarget; workspaceRoot: string | null; path: string }, SshFsEntry[]>;
  ssh_read_workspace_file: Command<{ target: SshTarget; workspaceRoot: string | null; path: string }, string>;
  ssh_write_workspace_file: Command<
    { target: SshTarget; workspaceRoot: string | null; path: string; content: string },
    null
  >;
  ssh_edit_workspace_file: Command<
    {
      target: SshTarget;
      workspaceRoot: string | null;
      path: string;
      oldStr: string;
      newStr: string;
      replaceAll: boolean | null;
    },
    SshEditResult
  >;
  ssh_grep_workspace: Command<
    { target: SshTarget; workspaceRoot: string | null; cwd: string; pattern: string; maxResults: number | null },
    SshGrepMatch[]
  >;
  ssh_git_status: Command<{ target: SshTarget; path: string }, GitWorkspaceStatus>;
  ssh_git_file_diff: Command<{ target: SshTarget; path: string; relPath: string }, string>;
}

export type NativeCommandName = keyof NativeCommandMap;
export type NativeArgs<N extends NativeCommandName> = NativeCommandMap[N]["args"];
export type NativeReply<N extends NativeCommandName> = NativeCommandMap[N]["reply"];

/** The names of the commands that take no arguments. */
export type NoArgCommand = { [N in NativeCommandName]: NativeArgs<N> extends None ? N : never }[NativeCommandName];

/** What a stand-in shell implements: some of the commands, each answering its reply. */
export type NativeCommandHandlers = {
  [N in NativeCommandName]?: (args: NativeArgs<N>) => NativeReply<N> | Promise<NativeReply<N>>;
};

/** Every name once; the type makes the list and the map agree. */
const names: Record<NativeCommandName, true> = {
  window_close: true,
  window_minimize: true,
  window_toggle_maximize: true,
  window_toggle_fullscreen: true,
  window_open_new: true,
  get_window_state: true,
  set_window_theme: true,
  get_system_info: true,
  get_system_stats: true,
  load_persisted_sessions: true,
  save_persisted_sessions: true,
  list_directory: true,
  read_workspace_file: true,
  write_workspace_file: true,
  edit_workspace_file: true,
  grep_workspace: true,
  git_workspace_status: true,
  git_file_diff: true,
  run_shell_command: true,
  open_in_vscode: true,
  show_in_folder: true,
  http_get: true,
  llm_http_post: true,
  llm_http_stream_post: true,
  llm_http_stream_cancel: true,
  mcp_probe_server: true,
  probe_url_metadata: true,
  check_localhost_urls: true,
  run_network_diagnostics: true,
  open_external_url: true,
  open_native_browser_tab: true,
  ssh_probe_connection: true,
  ssh_exec_command: true,
  ssh_list_directory: true,
  ssh_read_workspace_file: true,
  ssh_write_workspace_file: true,
  ssh_edit_workspace_file: true,
  ssh_grep_workspace: true,
  ssh_git_status: true,
  ssh_git_file_diff: true,
};

export const nativeCommandNames = Object.freeze(Object.keys(names) as NativeCommandName[]);
