#include "commands/bindings.hpp"
#include "workspace/files.hpp"
#include "workspace/git.hpp"
#include "workspace/launchers.hpp"
#include "workspace/search.hpp"
#include "workspace/shell_runner.hpp"

namespace frim::commands::bind {
namespace {

template <typename T>
Result list_reply(const std::expected<std::vector<T>, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  Json out = Json::array();
  for (const auto& item : *r) out.push_back(workspace::to_json(item));
  return out;
}

Result null_reply(const std::expected<void, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace

Result list_directory(Call& call) {
  auto path = call.args.string("path");
  return list_reply(workspace::list_directory_blocking(path));
}

Result read_workspace_file(Call& call) {
  auto path = call.args.string("path");
  auto root = call.args.opt_string("workspaceRoot");
  auto r = workspace::read_workspace_file_blocking(path, root);
  if (!r) return std::unexpected(r.error());
  return Json(std::move(*r));
}

Result write_workspace_file(Call& call) {
  auto root = call.args.string("workspaceRoot");
  auto path = call.args.string("path");
  auto content = call.args.string("content");
  return null_reply(workspace::write_workspace_file_blocking(root, path, content));
}

Result edit_workspace_file(Call& call) {
  auto root = call.args.string("workspaceRoot");
  auto path = call.args.string("path");
  auto old_str = call.args.string("oldStr");
  auto new_str = call.args.string("newStr");
  bool replace_all = call.args.opt_bool("replaceAll");
  auto r = workspace::edit_workspace_file_blocking(root, path, old_str, new_str, replace_all);
  if (!r) return std::unexpected(r.error());
  return workspace::to_json(*r);
}

Result grep_workspace(Call& call) {
  auto cwd = call.args.string("cwd");
  auto pattern = call.args.string("pattern");
  auto max = call.args.opt_uint("maxResults");
  return list_reply(workspace::grep_workspace_blocking(cwd, pattern, max));
}

Result git_workspace_status(Call& call) {
  auto cwd = call.args.string("cwd");
  return workspace::to_json(workspace::git_workspace_status_blocking(cwd));
}

Result git_file_diff(Call& call) {
  auto cwd = call.args.string("cwd");
  auto rel = call.args.string("relPath");
  auto r = workspace::git_file_diff_blocking(cwd, rel);
  if (!r) return std::unexpected(r.error());
  return Json(std::move(*r));
}

Result run_shell_command(Call& call) {
  auto cwd = call.args.string("cwd");
  auto command = call.args.string("command");
  auto timeout = call.args.opt_uint("timeoutMs");
  auto r = workspace::run_shell_command_blocking(cwd, command, timeout);
  if (!r) return std::unexpected(r.error());
  return workspace::to_json(*r);
}

Result open_in_vscode(Call& call) {
  auto path = call.args.string("path");
  return null_reply(workspace::open_in_vscode(path));
}

Result show_in_folder(Call& call) {
  auto path = call.args.string("path");
  return null_reply(workspace::show_in_folder(path));
}

}  // namespace frim::commands::bind
