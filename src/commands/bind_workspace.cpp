/*
 * Binders for the local workspace commands. Each reads its string and optional arguments through
 * Args, which throws on bad keys, and calls the blocking workspace function. Most results are
 * wrapped with reply; grep hits are shaped by workspace::grep_reply instead.
 */
#include "commands/bindings.hpp"
#include "commands/reply.hpp"
#include "workspace/files.hpp"
#include "workspace/git.hpp"
#include "workspace/launchers.hpp"
#include "workspace/search.hpp"
#include "workspace/shell_runner.hpp"

namespace frim::commands::bind {

Result list_directory(Call& call) {
  auto path = call.args.string("path");
  return reply(workspace::list_directory_blocking(path));
}

Result read_workspace_file(Call& call) {
  auto path = call.args.string("path");
  // Reading takes `workspaceRoot` as optional, while write and edit below require it.
  auto root = call.args.opt_string("workspaceRoot");
  return reply(workspace::read_workspace_file_blocking(path, root));
}

Result write_workspace_file(Call& call) {
  auto root = call.args.string("workspaceRoot");
  auto path = call.args.string("path");
  auto content = call.args.string("content");
  return reply(workspace::write_workspace_file_blocking(root, path, content));
}

Result edit_workspace_file(Call& call) {
  auto root = call.args.string("workspaceRoot");
  auto path = call.args.string("path");
  auto old_str = call.args.string("oldStr");
  auto new_str = call.args.string("newStr");
  bool replace_all = call.args.opt_bool("replaceAll");
  return reply(workspace::edit_workspace_file_blocking(root, path, old_str, new_str, replace_all));
}

Result grep_workspace(Call& call) {
  auto cwd = call.args.string("cwd");
  auto pattern = call.args.string("pattern");
  // An absent or null `maxResults` is passed on as nullopt.
  auto max = call.args.opt_uint("maxResults");
  auto hits = workspace::grep_workspace_blocking(cwd, pattern, max);
  // An error is passed on unchanged; only a successful hit list goes to grep_reply.
  if (!hits) return std::unexpected(std::move(hits.error()));
  return workspace::grep_reply(std::move(*hits));
}

Result git_workspace_status(Call& call) {
  auto cwd = call.args.string("cwd");
  return reply(workspace::git_workspace_status_blocking(cwd));
}

Result git_file_diff(Call& call) {
  auto cwd = call.args.string("cwd");
  auto rel = call.args.string("relPath");
  return reply(workspace::git_file_diff_blocking(cwd, rel));
}

Result run_shell_command(Call& call) {
  auto cwd = call.args.string("cwd");
  auto command = call.args.string("command");
  // The timeout is optional; absent or null becomes nullopt.
  auto timeout = call.args.opt_uint("timeoutMs");
  return reply(workspace::run_shell_command_blocking(cwd, command, timeout));
}

Result open_in_vscode(Call& call) {
  auto path = call.args.string("path");
  return reply(workspace::open_in_vscode(path));
}

Result show_in_folder(Call& call) {
  auto path = call.args.string("path");
  return reply(workspace::show_in_folder(path));
}

}  // namespace frim::commands::bind
