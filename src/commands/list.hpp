#pragma once

// Every command once, in the table's order: its name (also the name of the function in
// `bind` that reads its arguments and runs it), where it runs, and whether a failed job
// is reported by its description alone (the two sessions commands). The table and the
// binders' declarations are both expanded from this list, so they cannot disagree; the
// bind_*.cpp files build only with every binder they define declared here.
#define FRIM_COMMANDS(X)                   \
  X(window_close, Main, false)             \
  X(window_minimize, Main, false)          \
  X(window_toggle_maximize, Main, false)   \
  X(window_toggle_fullscreen, Main, false) \
  X(window_open_new, Main, false)          \
  X(get_window_state, Main, false)         \
  X(set_window_theme, Main, false)         \
  X(get_system_info, Main, false)          \
  X(get_system_stats, Pool, false)         \
  X(load_persisted_sessions, Pool, true)   \
  X(save_persisted_sessions, Pool, true)   \
  X(list_directory, Pool, false)           \
  X(read_workspace_file, Pool, false)      \
  X(write_workspace_file, Pool, false)     \
  X(edit_workspace_file, Pool, false)      \
  X(grep_workspace, Pool, false)           \
  X(git_workspace_status, Pool, false)     \
  X(git_file_diff, Pool, false)            \
  X(run_shell_command, Pool, false)        \
  X(open_in_vscode, Main, false)           \
  X(show_in_folder, Main, false)           \
  X(http_get, Pool, false)                 \
  X(llm_http_post, Pool, false)            \
  X(llm_http_stream_post, Pool, false)     \
  X(llm_http_stream_cancel, Main, false)   \
  X(mcp_probe_server, Pool, false)         \
  X(probe_url_metadata, Pool, false)       \
  X(check_localhost_urls, Pool, false)     \
  X(run_network_diagnostics, Pool, false)  \
  X(open_external_url, Main, false)        \
  X(open_native_browser_tab, Main, false)  \
  X(ssh_probe_connection, Task, false)     \
  X(ssh_exec_command, Task, false)         \
  X(ssh_list_directory, Task, false)       \
  X(ssh_read_workspace_file, Task, false)  \
  X(ssh_write_workspace_file, Task, false) \
  X(ssh_edit_workspace_file, Task, false)  \
  X(ssh_grep_workspace, Task, false)       \
  X(ssh_git_status, Task, false)           \
  X(ssh_git_file_diff, Task, false)
