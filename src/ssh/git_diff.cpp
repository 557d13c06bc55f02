#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/git_guard.hpp"
#include "ssh/host_walk.hpp"
#include "ssh/paths.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/git_guard.hpp"
#include "util/text.hpp"

namespace frim::ssh {

Reply<std::string> ssh_git_file_diff(const SshTarget& target, const std::string& path, const std::string& rel_path) {
  const std::string repo = normalize_remote(path);
  auto file = confine_remote(std::string_view(repo), rel_path);
  if (!file) return std::unexpected(file.error());
  std::string_view bare = repo;
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  const std::string prefix = std::string(bare) + "/";
  std::string relative = file->starts_with(prefix) ? file->substr(prefix.size()) : *file;

  auto conn = connect(target);
  if (!conn) return std::unexpected(conn.error());
  // git is asked only about a path that stays in the repository once the host's links are
  // followed. What does not exist (a deleted file) has no link to follow and stands as named.
  const HostPath on_host = host_path(repo, *file);
  auto check = exec_script(
      **conn,
      RemoteScript::sh(walk_functions() + fmt::format("{} || exit 0\nfrim_walk {} || exit 0\nfrim_follow {}\nexit 0\n",
                                                      start_call(on_host), shq(on_host.folders), shq(on_host.name))),
      std::nullopt, 30'000);
  if (!check) return std::unexpected(check.error());
  if (check->exit_code == kEscapeStatus && !check->timed_out) {
    disconnect(std::move(*conn));
    return std::unexpected(escape_error(rel_path, repo));
  }
  const std::string qr = shq(repo), qf = shq(relative);
  // Without a repository, or with one git cannot read, the guard ends the script before
  // git runs and the diff is empty, as git's own would be.
  auto guarded = [&](std::string_view against) {
    return RemoteScript::sh(
        git_guard_setup() + git_guard_filters(qr) +
        fmt::format("frim_git {} \"$@\" diff {} {}-- {}", qr, git_guard_diff_options(), against, qf));
  };
  auto first = exec_script(**conn, guarded("HEAD "), std::nullopt, 30'000);
  if (!first) return std::unexpected(first.error());
  if (first->exit_code == kUncarriableExit) return std::unexpected(git_guard::uncarriable_error(repo, first->stdout));
  std::string diff = text::lossy_utf8(first->stdout);
  if (is_blank(diff)) {
    auto second = exec_script(**conn, guarded(""), std::nullopt, 30'000);
    if (!second) return std::unexpected(second.error());
    diff = text::lossy_utf8(second->stdout);
  }
  disconnect(std::move(*conn));
  return diff;
}

}  // namespace frim::ssh
