/*
 * Binders for the SSH commands. Each first decodes the `target` object into an SshTarget through
 * read_target, then reads its other keys through Args and passes everything to the ssh function of
 * the same name, wrapping the result with reply. The optional `workspaceRoot`, `timeoutMs` and
 * `maxResults` become nullopt when absent or null, and `replaceAll` becomes false.
 */
#include "commands/bindings.hpp"
#include "commands/reply.hpp"
#include "ssh/commands.hpp"

namespace frim::commands::bind {
namespace {

namespace s = frim::ssh;

s::SshTarget target_arg(Call& call) {
  // `target` must be a JSON object, or Args::object throws before read_target runs.
  auto t = s::read_target(call.args.object("target"));
  // A target read_target cannot use is reported through Args::fail under the key `target`. That
  // throws ArgError, so it surfaces like any other bad argument.
  if (!t) call.args.fail("target", t.error());
  return std::move(*t);
}

}  // namespace

Result ssh_probe_connection(Call& call) {
  auto target = target_arg(call);
  return reply(s::ssh_probe_connection(target));
}

Result ssh_exec_command(Call& call) {
  auto target = target_arg(call);
  auto command = call.args.string("command");
  // The timeout must be a non-negative whole number, or absent or null.
  auto timeout = call.args.opt_uint("timeoutMs");
  return reply(s::ssh_exec_command(target, command, timeout));
}

Result ssh_list_directory(Call& call) {
  auto target = target_arg(call);
  auto root = call.args.opt_string("workspaceRoot");
  auto path = call.args.string("path");
  return reply(s::ssh_list_directory(target, root, path));
}

Result ssh_read_workspace_file(Call& call) {
  auto target = target_arg(call);
  auto root = call.args.opt_string("workspaceRoot");
  auto path = call.args.string("path");
  return reply(s::ssh_read_workspace_file(target, root, path));
}

Result ssh_write_workspace_file(Call& call) {
  auto target = target_arg(call);
  auto root = call.args.opt_string("workspaceRoot");
  auto path = call.args.string("path");
  auto content = call.args.string("content");
  return reply(s::ssh_write_workspace_file(target, root, path, content));
}

Result ssh_edit_workspace_file(Call& call) {
  auto target = target_arg(call);
  auto root = call.args.opt_string("workspaceRoot");
  auto path = call.args.string("path");
  auto old_str = call.args.string("oldStr");
  auto new_str = call.args.string("newStr");
  // An absent or null `replaceAll` means only the behaviour of false.
  bool replace_all = call.args.opt_bool("replaceAll");
  return reply(s::ssh_edit_workspace_file(target, root, path, old_str, new_str, replace_all));
}

Result ssh_grep_workspace(Call& call) {
  auto target = target_arg(call);
  auto root = call.args.opt_string("workspaceRoot");
  auto cwd = call.args.string("cwd");
  auto pattern = call.args.string("pattern");
  auto max_results = call.args.opt_uint("maxResults");
  return reply(s::ssh_grep_workspace(target, root, cwd, pattern, max_results));
}

Result ssh_git_status(Call& call) {
  auto target = target_arg(call);
  auto path = call.args.string("path");
  return reply(s::ssh_git_status(target, path));
}

Result ssh_git_file_diff(Call& call) {
  auto target = target_arg(call);
  auto path = call.args.string("path");
  auto rel_path = call.args.string("relPath");
  return reply(s::ssh_git_file_diff(target, path, rel_path));
}

}  // namespace frim::commands::bind
