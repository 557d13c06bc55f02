#pragma once
#include "commands/table.hpp"

// One function per command: reads its arguments (in the table's order) and runs it.
// Each area binds its own rows in its own file (bind_*.cpp).
namespace frim::commands::bind {
#define FRIM_COMMAND(name) Result name(Call& call);
FRIM_COMMAND(window_close)
FRIM_COMMAND(window_minimize)
FRIM_COMMAND(window_toggle_maximize)
FRIM_COMMAND(window_toggle_fullscreen)
FRIM_COMMAND(window_open_new)
FRIM_COMMAND(get_window_state)
FRIM_COMMAND(set_window_theme)
FRIM_COMMAND(get_system_info)
FRIM_COMMAND(get_system_stats)
FRIM_COMMAND(load_persisted_sessions)
FRIM_COMMAND(save_persisted_sessions)
FRIM_COMMAND(list_directory)
FRIM_COMMAND(read_workspace_file)
FRIM_COMMAND(write_workspace_file)
FRIM_COMMAND(edit_workspace_file)
FRIM_COMMAND(grep_workspace)
FRIM_COMMAND(git_workspace_status)
FRIM_COMMAND(git_file_diff)
FRIM_COMMAND(run_shell_command)
FRIM_COMMAND(open_in_vscode)
FRIM_COMMAND(show_in_folder)
FRIM_COMMAND(http_get)
FRIM_COMMAND(llm_http_post)
FRIM_COMMAND(llm_http_stream_post)
FRIM_COMMAND(llm_http_stream_cancel)
FRIM_COMMAND(mcp_probe_server)
FRIM_COMMAND(probe_url_metadata)
FRIM_COMMAND(check_localhost_urls)
FRIM_COMMAND(run_network_diagnostics)
FRIM_COMMAND(open_external_url)
FRIM_COMMAND(open_native_browser_tab)
FRIM_COMMAND(ssh_probe_connection)
FRIM_COMMAND(ssh_exec_command)
FRIM_COMMAND(ssh_list_directory)
FRIM_COMMAND(ssh_read_workspace_file)
FRIM_COMMAND(ssh_write_workspace_file)
FRIM_COMMAND(ssh_edit_workspace_file)
FRIM_COMMAND(ssh_grep_workspace)
FRIM_COMMAND(ssh_git_status)
FRIM_COMMAND(ssh_git_file_diff)
#undef FRIM_COMMAND
}  // namespace frim::commands::bind
