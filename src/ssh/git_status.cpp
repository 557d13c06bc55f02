#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/git_guard.hpp"
#include "ssh/paths.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

// The three git commands share one remote command, so a refresh costs one round trip
// instead of three: their three limits together.
constexpr std::uint64_t kStatusTimeoutMs = 50'000;

}  // namespace

std::string git_status_command(const std::string& folder, const std::string& separator) {
  const std::string q = shq(folder);
  // Each part ends in a line of the separator (unknown to git and to any file name) with
  // the part's exit status; the branch alone stops the rest when it fails, and so does a
  // repository whose filters cannot all be switched off (no room in the record for why).
  return git_guard_setup() +
         fmt::format(
             "frim_git {0} rev-parse --abbrev-ref HEAD || exit 1\n{2}printf '\\n%s 0\\n' {1}\n"
             "frim_git {0} \"$@\" -c core.quotePath=false status --porcelain; printf '\\n%s %s\\n' {1} $?\n"
             "frim_git {0} \"$@\" worktree list --porcelain; printf '\\n%s %s\\n' {1} $?\n",
             q, separator, git_guard_filters(q));
}

GitWorkspaceStatus parse_git_status_output(std::string_view output, const std::string& separator) {
  GitWorkspaceStatus status;
  // The parts in order, each with its status; a part cut off by the time limit is missing.
  std::vector<std::pair<std::string_view, bool>> parts;
  const std::string end = "\n" + separator + " ";
  while (parts.size() < 3) {
    std::size_t at = output.find(end);
    if (at == std::string_view::npos) break;
    std::size_t code_end = output.find('\n', at + end.size());
    if (code_end == std::string_view::npos) break;
    parts.emplace_back(output.substr(0, at), output.substr(at + end.size(), code_end - at - end.size()) == "0");
    output.remove_prefix(code_end + 1);
  }
  if (parts.empty() || !parts[0].second) return status;
  status.is_repo = true;
  status.branch = std::string(text::trim(text::lossy_utf8(parts[0].first)));
  if (parts.size() > 1 && parts[1].second) status.files = records::parse_porcelain_status(parts[1].first);
  if (parts.size() > 2 && parts[2].second)
    status.worktrees = records::parse_worktree_list(text::lossy_utf8(parts[2].first));
  return status;
}

Reply<GitWorkspaceStatus> ssh_git_status(const SshTarget& target, const std::string& path) {
  const std::string folder = normalize_remote(path);
  const std::string separator = "frim-part-" + random_token();
  auto outcome =
      run_script(target, RemoteScript::sh(git_status_command(folder, separator)), std::nullopt, kStatusTimeoutMs);
  if (!outcome) return std::unexpected(outcome.error());
  return parse_git_status_output(outcome->stdout, separator);
}

}  // namespace frim::ssh
